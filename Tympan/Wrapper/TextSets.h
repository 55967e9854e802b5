// The character sets and measures the engine wrapper's text rules are written in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread. A character is a grapheme cluster (UnicodeText).
struct TextSets {
  // General category Zs, and the tab.
  static bool isWhitespace(char32_t scalar);
  // General category P*.
  static bool isPunctuation(char32_t scalar);
  // The Unicode White_Space property.
  static bool isWhiteSpaceProperty(char32_t scalar);

  // Trims scalars of the whitespace set (not line breaks) from both ends.
  static std::string_view trimmingWhitespace(std::string_view text);
  // Trims scalars that are whitespace or punctuation from both ends.
  static std::string_view trimmingWhitespaceAndPunctuation(std::string_view text);
  // The last `count` characters (all of them when there are fewer).
  static std::string_view suffix(std::string_view text, std::size_t count);
  // The text without its first `count` characters.
  static std::string_view droppingPrefix(std::string_view text, std::size_t count);
};

}  // namespace parlix
