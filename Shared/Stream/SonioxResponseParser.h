// One JSON message of the Soniox realtime service as a plain record: tokens, progress
// counters, completion, error fields and the <end>/<fin> stream markers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless; any thread.
struct SonioxResponseParser {
  struct Token {
    std::string text;  // with the leading blank the service sent, if any
    bool isFinal = false;
    std::optional<double> confidence;
    std::optional<int64_t> startMs;
    std::optional<int64_t> endMs;
    std::optional<std::string> speaker;  // an integer label becomes its decimal text
    bool operator==(const Token&) const = default;
  };

  struct Parsed {
    std::vector<Token> tokens;
    std::optional<int64_t> finalAudioProcMs;
    std::optional<int64_t> totalAudioProcMs;
    std::optional<bool> finished;
    std::optional<int64_t> errorCode;
    std::optional<std::string> errorMessage;
    std::optional<std::string> errorType;
    std::optional<std::string> error;
    std::optional<std::string> message;
    bool hasEndMarker = false;  // an "<end>" or "<fin>" token
    bool hasFinMarker = false;  // a "<fin>" token
    bool operator==(const Parsed&) const = default;
  };

  static constexpr std::string_view endMarker = "<end>";
  static constexpr std::string_view finMarker = "<fin>";

  // Throws SharedError::decodingFailed for bytes that are not a JSON object of the
  // message shape: malformed JSON, a key of the wrong type, a speaker that is neither a
  // string nor an integer. A millisecond count or error code that is a number but not a
  // whole value within 64 bits (a fraction, 1e30) is dropped, not converted.
  static Parsed parse(std::string_view data);
};

}  // namespace parlix
