// Character classes and counts the local engines' text rules are written in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlix::local_text {

// Characters are grapheme clusters; a character's class is that of its first scalar.
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);
bool isWhitespace(std::string_view character);   // whitespace or newline
bool isNewline(std::string_view character);
bool isPunctuation(std::string_view character);  // general category P
bool isLetter(std::string_view character);       // Alphabetic; ideographs count

// Scalar classes.
bool isCJKIdeograph(char32_t scalar);
bool isAlphanumeric(char32_t scalar);  // general categories L, M and N: letters, marks, digits
bool isAsciiLetter(char32_t scalar);
bool isAsciiLetterOrDigit(char32_t scalar);
bool containsCJKIdeograph(std::string_view text);
bool containsAsciiLetter(std::string_view text);

// Whitespace and newlines trimmed from both ends.
std::string trimmed(std::string_view text);
std::string lowercased(std::string_view text);
std::string join(const std::vector<std::string_view>& characters, std::size_t begin, std::size_t end);

}  // namespace parlix::local_text
