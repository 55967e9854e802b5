// Glues recognised text pieces with or without a blank, by the scripts at the seam.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless; any thread.
struct ASRTextJoiner {
  // Both sides trimmed; one blank only where an ASCII letter or digit or a Han character
  // on the right meets an ASCII letter or digit, an ASCII punctuation mark, or (before a
  // letter or digit) a Han character on the left. Han meets Han, kana, Hangul, emoji and
  // full-width punctuation directly.
  static std::string smartJoin(std::string_view left, std::string_view right);
  // Left to right from the empty text.
  static std::string smartJoin(const std::vector<std::string>& pieces);

  // Appends `piece` to `joined` by the same rule; `joined` must already be trimmed (every
  // result of smartJoin is), so a running text grows without being copied.
  static void appendJoined(std::string& joined, std::string_view piece);

  // Whether one blank goes between the (trimmed, non-empty) texts.
  static bool needsBlank(std::string_view left, std::string_view right);
  static bool isHan(char32_t scalar);
  static bool isAsciiAlphanumeric(char32_t scalar);
};

}  // namespace parlix
