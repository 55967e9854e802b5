// Character classes of the local engines' text rules, on ICU.
#include "Tympan/Local/LocalText.h"

#include <unicode/uchar.h>

#include "Shared/Text/CJKCharacterClasses.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix::local_text {

std::vector<std::string_view> characters(std::string_view text) { return UnicodeText::characters(text); }

std::size_t characterCount(std::string_view text) { return UnicodeText::characterCount(text); }

bool isWhitespace(std::string_view character) {
  return !character.empty() && UnicodeText::isWhitespaceOrNewline(UnicodeText::firstScalar(character));
}

bool isNewline(std::string_view character) { return UnicodeText::isLineBreak(character); }

bool isPunctuation(std::string_view character) {
  return !character.empty() && UnicodeText::isPunctuation(UnicodeText::firstScalar(character));
}

bool isLetter(std::string_view character) { return UnicodeText::isLetter(character); }

bool isCJKIdeograph(char32_t scalar) { return parlix::isCJKIdeograph(scalar); }

bool isAlphanumeric(char32_t scalar) {
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isAsciiLetter(char32_t scalar) { return (scalar >= U'A' && scalar <= U'Z') || (scalar >= U'a' && scalar <= U'z'); }

bool isAsciiLetterOrDigit(char32_t scalar) { return isAsciiLetter(scalar) || (scalar >= U'0' && scalar <= U'9'); }

bool containsCJKIdeograph(std::string_view text) {
  for (char32_t scalar : UnicodeText::scalars(text)) {
    if (isCJKIdeograph(scalar)) return true;
  }
  return false;
}

bool containsAsciiLetter(std::string_view text) {
  for (char c : text) {
    if (isAsciiLetter(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string trimmed(std::string_view text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

std::string lowercased(std::string_view text) { return UnicodeText::lowercased(text); }

std::string join(const std::vector<std::string_view>& characters, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end && i < characters.size(); ++i) out += characters[i];
  return out;
}

}  // namespace parlix::local_text
