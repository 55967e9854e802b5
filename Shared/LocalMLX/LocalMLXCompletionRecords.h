// The JSON records of a plain text completion between the app and Refinex: the request,
// the metrics and the response, with the limits both ends read from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// A value; any thread. Keys missing on reading take the defaults below.
struct LocalMLXCompletionXPCRequest {
  // The input-completion output limit, in characters.
  static constexpr int64_t defaultMaxOutputCharacters = 320;

  std::string requestID;
  std::string prompt;
  std::string model;
  int64_t timeoutMs = 0;
  int64_t maxTokens = 0;
  float temperature = 0.0f;
  float repetitionPenalty = 1.08f;
  bool hasMultimodalAttachments = false;
  std::optional<std::string> chatSystemPrompt;
  bool usesInputCompletionLimits = true;
  bool isBackground = false;  // refused with aiModelNotResident unless loaded, or loadsOnDemand
  bool loadsOnDemand = false;

  // The service's time limit for the request: the larger of timeoutMs and 1000, plus 300.
  int64_t serviceTimeLimitMs() const;

  bool operator==(const LocalMLXCompletionXPCRequest&) const = default;
};

struct LocalMLXCompletionXPCMetrics {
  std::string model;
  int64_t promptChars = 0;
  int64_t outputChars = 0;
  int64_t rawOutputChars = 0;  // reads as outputChars when missing
  int64_t maxTokens = 0;
  int64_t loadMs = 0;
  int64_t prepareMs = 0;
  std::optional<int64_t> firstTokenMs;
  int64_t generateMs = 0;
  int64_t totalMs = 0;
  std::optional<int64_t> promptTokens;
  std::optional<int64_t> outputTokens;
  std::optional<double> decodeTokensPerSecond;
  std::optional<std::string> stopReason;
  std::optional<std::string> backend;  // "llm" or "vlm"
  std::optional<bool> staticPrefixAvailable;

  bool operator==(const LocalMLXCompletionXPCMetrics&) const = default;
};

struct LocalMLXCompletionXPCResponse {
  std::string requestID;
  std::string rawText;  // reasoning blocks removed
  LocalMLXCompletionXPCMetrics metrics;

  // Whether a stop reason (trimmed, lower-cased) says the output was cut off or refused:
  // "length", "max_tokens", "cancelled", "content_filter", "refusal", "error" and the like.
  static bool isIncompleteStopReason(std::string_view stopReason);

  bool operator==(const LocalMLXCompletionXPCResponse&) const = default;
};

void to_json(nlohmann::json& j, const LocalMLXCompletionXPCRequest& r);
void from_json(const nlohmann::json& j, LocalMLXCompletionXPCRequest& r);
void to_json(nlohmann::json& j, const LocalMLXCompletionXPCMetrics& r);
void from_json(const nlohmann::json& j, LocalMLXCompletionXPCMetrics& r);
void to_json(nlohmann::json& j, const LocalMLXCompletionXPCResponse& r);
void from_json(const nlohmann::json& j, LocalMLXCompletionXPCResponse& r);

}  // namespace parlix
