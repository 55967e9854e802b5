// The common result rule of the cloud transports.
#include "Parlix/AI/RefinexRunOutput.h"

#include "Parlix/AI/EnhancementOutputRules.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

RefinexOutput makeRunOutput(const std::string& modelText, const std::string& sourceText,
                            AIProviderRunRequest::OutputMode outputMode, std::optional<double> decodeTokensPerSecond,
                            const std::optional<std::string>& terminationReason) {
  (void)sourceText;
  EnhancementOutputRules::classifyTerminationReason(terminationReason);
  if (outputMode == AIProviderRunRequest::OutputMode::completion) {
    if (UnicodeText::trimmingWhitespaceAndNewlines(modelText).empty()) {
      throw SharedError::aiEnhancementFailed("AI 返回空内容");
    }
    return RefinexOutput{modelText, modelText, "none", decodeTokensPerSecond, terminationReason};
  }
  auto extracted = EnhancementOutputRules::extractEnhancementText(modelText);
  if (extracted.text.empty()) throw SharedError::aiEnhancementFailed("AI 返回空内容");
  // A speed measured on an answer that stopped for another reason says little about the model.
  const bool normalStop = !terminationReason || *terminationReason == "stop" || *terminationReason == "end_turn";
  return RefinexOutput{modelText, std::move(extracted.text), std::move(extracted.cleanupAction),
                       normalStop ? decodeTokensPerSecond : std::nullopt, terminationReason};
}

bool messageMentionsHTTPStatus(int code, std::string_view message) {
  const std::string number = std::to_string(code);
  for (std::string_view prefix : {"http ", "status ", "status: ", "status=", "状态码: ", "状态码 "}) {
    const std::string pattern = std::string(prefix) + number;
    const auto at = message.find(pattern);
    if (at == std::string_view::npos) continue;
    const std::size_t after = at + pattern.size();
    if (after >= message.size() || message[after] < '0' || message[after] > '9') return true;
  }
  return false;
}

}  // namespace parlix
