// The chat-completions dialect most providers speak: the request's URL, headers and body
// rules per provider and model family, and the reading of a whole reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "AgentRuntimeCore/RefinexOutput.h"
#include "Parlix/AI/AIProviderRunning.h"
#include "Platform/Net/NetTypes.h"

namespace parlix {

// Three flags derived from provider and model.
struct OpenAICompatibleModelTraits {
  bool supportsResponseFormat = false;  // an enhancement request asks for structured output
  bool isReasoningModel = false;        // without any effort, "low" is sent
  bool usesMaxCompletionTokens = false;  // the token bound goes under "max_completion_tokens"
  bool operator==(const OpenAICompatibleModelTraits&) const = default;
};

// Stateless; any thread.
struct OpenAIChatRequest {
  static OpenAICompatibleModelTraits traits(AIProvider provider, std::string_view model);
  // False only for Gemini models from version 3.6 on (or without a readable version).
  static bool sendsTemperature(AIProvider provider, std::string_view model);
  // The effort to send: none for the own cloud; a requested one (for Gemini only when the
  // family table allows it, else the table's default); else the table's default; else
  // "low" for reasoning models.
  static std::optional<std::string> resolvedReasoningEffort(AIProvider provider, std::string_view model,
                                                            const std::optional<std::string>& requested,
                                                            const OpenAICompatibleModelTraits& traits);
  // max(256, 2 × characters + 64), plus 4096 with an effort other than "none"; at most
  // 8192 for the own cloud.
  static int64_t defaultMaxOutputTokens(int64_t textLength, AIProvider provider,
                                        const std::optional<std::string>& effort);
  static void applyProviderParameters(nlohmann::json& body, AIProvider provider, std::string_view model,
                                      const std::optional<std::string>& effort);
  static std::optional<nlohmann::json> openRouterReasoning(const std::optional<std::string>& effort,
                                                           std::string_view model);
  static const nlohmann::json& responseFormatForEnhancement();
  // The user message's content: the text, or text and input audio (never audio for the
  // own cloud).
  static nlohmann::json userMessageContent(const AIEnhancementPromptMessages& messages, AIProvider provider);
  // Content type, bearer key, and the provider's own headers.
  static void applyChatHeaders(platform::HttpHeaders& headers, AIProvider provider, const std::string& apiKey);
  // 400 or 422 whose body names a structured-output problem.
  static bool shouldRetryWithoutResponseFormat(int statusCode, std::string_view body);
  // The chat-completions URL of a Cloudflare or custom request's base; throws
  // AIProviderError::invalidURL when the base is not usable.
  static std::string chatCompletionsURL(const AIProviderRunRequest& request);
  // The whole body of a request; `systemSuffix` is appended to the system message.
  static nlohmann::json body(const AIProviderRunRequest& request, bool stream, std::string_view systemSuffix = {});
  // The first choice's message as the run's result; throws the JSON parser's error,
  // "无法解析 AI 返回结果", an incomplete completion or an empty content.
  static RefinexOutput parseChatCompletionReply(const std::string& body, const std::string& sourceText,
                                                const std::string& model, AIProviderRunRequest::OutputMode outputMode);
};

}  // namespace parlix
