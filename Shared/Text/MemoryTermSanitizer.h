// The common cleaner and gate of candidate terms before personal memory learns or keeps
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread. Lengths count characters (grapheme clusters).
class MemoryTermSanitizer {
 public:
  static constexpr int defaultMinLength = 2;

  // Trims to the span from the first to the last letter or number, then rejects terms
  // shorter than `minLength`, holding a line break, a vertical bar, a backslash or an
  // emoji, or a slash unless the term is a slash acronym (TCP/IP, I/O, 24/7).
  static std::optional<std::string> sanitize(std::string_view text, int minLength);
  // sanitize() at minimum length 1 gives a text.
  static bool isAcceptableToken(std::string_view text);
  // sanitize() at the default length, and additionally rejects texts over 200
  // characters, texts holding U+FFFD, bare numbers, ranges and numbers with units, and
  // default screenshot/image file names. Dotted quads (192.168.1.1) pass.
  static std::optional<std::string> automaticTerm(std::string_view text);
  // A scalar with Emoji_Presentation, or with Emoji at U+0080 or above (so the ASCII
  // digits, # and * do not count).
  static bool containsEmoji(std::string_view text);
};

}  // namespace parlix
