// JSON of the completion records and the incomplete-output stop reasons.
#include "Shared/LocalMLX/LocalMLXCompletionRecords.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Shared/LocalMLX/LocalMLXRecordCoding.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using namespace record_coding;

// A 32-bit value written as its shortest decimal (1.08, not 1.0800000429153442).
double shortestDecimal(float value, const char* key) {
  return std::stod(fmt::format("{}", static_cast<float>(finite(value, key))));
}

// A JSON number read into 32 bits; out of float range is a decoding failure.
float floatField(const nlohmann::json& j, const char* key, float fallback) {
  const auto value = optionalField<double>(j, key);
  if (!value) return fallback;
  if (std::abs(*value) > std::numeric_limits<float>::max()) {
    throw SharedError::decodingFailed(std::string("value out of range for key \"") + key + "\"");
  }
  return static_cast<float>(*value);
}

}  // namespace

int64_t LocalMLXCompletionXPCRequest::serviceTimeLimitMs() const { return std::max<int64_t>(timeoutMs, 1000) + 300; }

bool LocalMLXCompletionXPCResponse::isIncompleteStopReason(std::string_view stopReason) {
  static constexpr std::array<std::string_view, 14> kIncomplete = {
      "length",      "max_tokens",   "cancelled",     "content_filter",
      "tool_calls",  "tool_use",     "function_call", "pause_turn",
      "model_context_window_exceeded", "refusal",    "error", "insufficient_system_resource",
      "aborted",     "stream_ended_without_terminal"};
  const std::string reason = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(stopReason));
  return std::find(kIncomplete.begin(), kIncomplete.end(), reason) != kIncomplete.end();
}

void to_json(nlohmann::json& j, const LocalMLXCompletionXPCRequest& r) {
  j = {{"requestID", r.requestID},
       {"prompt", r.prompt},
       {"model", r.model},
       {"timeoutMs", r.timeoutMs},
       {"maxTokens", r.maxTokens},
       {"temperature", shortestDecimal(r.temperature, "temperature")},
       {"repetitionPenalty", shortestDecimal(r.repetitionPenalty, "repetitionPenalty")},
       {"hasMultimodalAttachments", r.hasMultimodalAttachments},
       {"usesInputCompletionLimits", r.usesInputCompletionLimits},
       {"isBackground", r.isBackground},
       {"loadsOnDemand", r.loadsOnDemand}};
  putOptional(j, "chatSystemPrompt", r.chatSystemPrompt);
}

void from_json(const nlohmann::json& j, LocalMLXCompletionXPCRequest& r) {
  r.requestID = requiredField<std::string>(j, "requestID");
  r.prompt = requiredField<std::string>(j, "prompt");
  r.model = requiredField<std::string>(j, "model");
  r.timeoutMs = requiredField<int64_t>(j, "timeoutMs");
  r.maxTokens = requiredField<int64_t>(j, "maxTokens");
  r.temperature = floatField(j, "temperature", 0.0f);
  r.repetitionPenalty = floatField(j, "repetitionPenalty", 1.08f);
  r.hasMultimodalAttachments = fieldOr<bool>(j, "hasMultimodalAttachments", false);
  r.chatSystemPrompt = optionalField<std::string>(j, "chatSystemPrompt");
  r.usesInputCompletionLimits = fieldOr<bool>(j, "usesInputCompletionLimits", true);
  r.isBackground = fieldOr<bool>(j, "isBackground", false);
  r.loadsOnDemand = fieldOr<bool>(j, "loadsOnDemand", false);
}

void to_json(nlohmann::json& j, const LocalMLXCompletionXPCMetrics& r) {
  j = {{"model", r.model},         {"promptChars", r.promptChars}, {"outputChars", r.outputChars},
       {"rawOutputChars", r.rawOutputChars}, {"maxTokens", r.maxTokens}, {"loadMs", r.loadMs},
       {"prepareMs", r.prepareMs}, {"generateMs", r.generateMs},   {"totalMs", r.totalMs}};
  putOptional(j, "firstTokenMs", r.firstTokenMs);
  putOptional(j, "promptTokens", r.promptTokens);
  putOptional(j, "outputTokens", r.outputTokens);
  putOptionalFinite(j, "decodeTokensPerSecond", r.decodeTokensPerSecond);
  putOptional(j, "stopReason", r.stopReason);
  putOptional(j, "backend", r.backend);
  putOptional(j, "staticPrefixAvailable", r.staticPrefixAvailable);
}

void from_json(const nlohmann::json& j, LocalMLXCompletionXPCMetrics& r) {
  r.model = requiredField<std::string>(j, "model");
  r.promptChars = requiredField<int64_t>(j, "promptChars");
  r.outputChars = requiredField<int64_t>(j, "outputChars");
  r.rawOutputChars = fieldOr<int64_t>(j, "rawOutputChars", r.outputChars);
  r.maxTokens = requiredField<int64_t>(j, "maxTokens");
  r.loadMs = requiredField<int64_t>(j, "loadMs");
  r.prepareMs = requiredField<int64_t>(j, "prepareMs");
  r.firstTokenMs = optionalField<int64_t>(j, "firstTokenMs");
  r.generateMs = requiredField<int64_t>(j, "generateMs");
  r.totalMs = requiredField<int64_t>(j, "totalMs");
  r.promptTokens = optionalField<int64_t>(j, "promptTokens");
  r.outputTokens = optionalField<int64_t>(j, "outputTokens");
  r.decodeTokensPerSecond = optionalField<double>(j, "decodeTokensPerSecond");
  r.stopReason = optionalField<std::string>(j, "stopReason");
  r.backend = optionalField<std::string>(j, "backend");
  r.staticPrefixAvailable = optionalField<bool>(j, "staticPrefixAvailable");
}

void to_json(nlohmann::json& j, const LocalMLXCompletionXPCResponse& r) {
  j = {{"requestID", r.requestID}, {"rawText", r.rawText}, {"metrics", r.metrics}};
}

void from_json(const nlohmann::json& j, LocalMLXCompletionXPCResponse& r) {
  r.requestID = requiredField<std::string>(j, "requestID");
  r.rawText = requiredField<std::string>(j, "rawText");
  r.metrics = requiredField<LocalMLXCompletionXPCMetrics>(j, "metrics");
}

}  // namespace parlix
