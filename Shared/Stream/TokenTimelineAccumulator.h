// Turns the token batches of a token-based streaming recogniser into the committed final
// text of the current utterance, its interim text and their combination, with the
// utterance's audio time span.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// A value owned by one engine stream and used only from that engine.
class TokenTimelineAccumulator {
 public:
  struct Token {
    std::string text;  // with any leading blank the service sent
    bool isFinal = false;
    std::optional<int64_t> startMs;
    std::optional<int64_t> endMs;
  };

  struct Output {
    std::string finalText;
    std::string interimText;
    std::string displayText;  // finalText followed directly by interimText
    bool didFinalize = false;
    std::optional<int64_t> startMs;
    std::optional<int64_t> endMs;
    bool operator==(const Output&) const = default;
  };

  // nullopt when nothing visible changed. An end marker always gives an output, closes
  // the utterance (the interim is promoted when no final token came) and clears the
  // state for the next one.
  std::optional<Output> apply(const std::vector<Token>& tokens, std::optional<int64_t> finalAudioProcMs,
                              bool hasEndMarker);

  // Trimmed; when it holds blanks, immediate repeats of a blank-separated word are dropped
  // and the words joined by single blanks ("the the cat" → "the cat"); a text without
  // repeats keeps its inner spacing.
  static std::string normalise(std::string_view text);
  // Whether one blank goes between a and b: the last scalar of a and the first of b are
  // both ASCII letters.
  static bool needsBlank(std::string_view a, std::string_view b);

 private:
  std::string finalText_;
  std::string interimText_;
  std::optional<int64_t> utteranceStartMs_;
  std::optional<int64_t> utteranceEndMs_;
};

}  // namespace parlix
