// The result rule every cloud transport applies to the model's text, and the test for a
// message that names an HTTP status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "AgentRuntimeCore/RefinexOutput.h"
#include "Parlix/AI/AIProviderRunning.h"

namespace parlix {

// Any thread. Throws SharedError::aiEnhancementFailed for an incomplete finish reason
// ("AI 输出未完整生成：<reason>") or a blank text ("AI 返回空内容"). Completion mode keeps
// the text as it is; enhancement mode extracts the rewritten text and keeps the decode
// speed only for the finish reasons none, "stop" and "end_turn".
RefinexOutput makeRunOutput(const std::string& modelText, const std::string& sourceText,
                            AIProviderRunRequest::OutputMode outputMode, std::optional<double> decodeTokensPerSecond,
                            const std::optional<std::string>& terminationReason);

// Whether `message` holds "http ", "status ", "status: ", "status=", "状态码: " or "状态码 "
// followed by `code` whose first occurrence is not followed by another digit.
// Case-sensitive: callers lower-case the message when they mean to.
bool messageMentionsHTTPStatus(int code, std::string_view message);

}  // namespace parlix
