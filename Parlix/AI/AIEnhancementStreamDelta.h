// One parsed line of a streamed model reply, the two line parsers (server-sent events and
// newline-delimited JSON) and the OpenRouter routing fields they carry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/Settings/AIProvider.h"
#include "Platform/Net/NetTypes.h"

namespace parlix {

using OpenRouterLogFields = std::map<std::string, std::string>;

// A value; any thread.
struct AIEnhancementStreamDelta {
  std::string content;                       // empty when the line carries none
  std::optional<std::string> finishReason;   // trimmed and lower-cased
  bool isDone = false;                       // the line ends the answer
  bool hasReasoning = false;                 // the line carries thinking output
  OpenRouterLogFields openRouterLogFields;   // "generation", "strategy", "region", "attempt", "provider"
  std::optional<double> decodeTokensPerSecond;

  bool operator==(const AIEnhancementStreamDelta&) const = default;
};

// Stateless; any thread.
struct AIEnhancementStreamParsing {
  // "data: <json>" lines of an OpenAI-compatible stream; "[DONE]" is a terminal. Nothing
  // for lines that carry nothing (comments, events, blanks, non-objects). Throws
  // SharedError::aiEnhancementFailed for an "error" member (its message, or "stream
  // error"), and the JSON parser's error for a payload that is not JSON. A line without
  // choices yields a delta only when it carries routing fields or usage (the speed of the
  // answer, which some providers send after the finish reason).
  static std::optional<AIEnhancementStreamDelta> parseSSELine(std::string_view line);
  // One line of an Ollama stream: "message.content", "done", "done_reason", "thinking",
  // and the speed of the final line's counters.
  static std::optional<AIEnhancementStreamDelta> parseNDJSONLine(std::string_view line);

  // The routing fields of one reply object (the generation id cut to 12 characters).
  static OpenRouterLogFields openRouterLogFields(const nlohmann::json& object);
  // OpenRouter only: "generation" from the reply header "X-Generation-Id".
  static OpenRouterLogFields openRouterHeaderFields(const platform::HttpResponseHead& head, AIProvider provider);
  // OpenRouter only, and only with fields: one "[AI-ENH] openrouter_metadata" info line.
  static void logOpenRouterMetadata(const OpenRouterLogFields& fields, AIProvider provider);
  // A string value trimmed, control characters blanked, at most 64 characters; nullopt
  // for anything else or an empty result.
  static std::optional<std::string> sanitizedLogField(const nlohmann::json* value);
};

}  // namespace parlix
