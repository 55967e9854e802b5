// How fast typed text goes out: a start delay, pauses per character and per line break,
// and the chunks the text is typed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// A value, compared field by field.
struct RemoteTypingProfile {
  int64_t startDelayMs = 0;
  int64_t charDelayMs = 0;
  int64_t newlineDelayMs = 0;
  int64_t chunkSize = 20;   // UTF-16 units per chunk
  int64_t maxChars = 4000;  // the longest text, in characters, that may be typed

  // Slow enough for a Citrix session to keep up.
  static RemoteTypingProfile citrixDefault() { return {700, 12, 60, 16, 4000}; }
  // As fast as the desktop takes it.
  static RemoteTypingProfile localControlled() { return {0, 0, 0, 20, 4000}; }

  // Whole characters (grapheme clusters) per chunk, at most chunkSize UTF-16 units unless
  // one character alone is longer; no chunks for an empty text.
  std::vector<std::string> chunks(std::string_view text) const;
  // The pause after a chunk: its characters (at least 1) times charDelayMs, plus
  // newlineDelayMs when it holds a line feed or carriage return.
  int64_t delayAfterChunkMs(std::string_view chunk) const;

  bool operator==(const RemoteTypingProfile&) const = default;
};

}  // namespace parlix
