// The wrapper's character sets over ICU's properties.
#include "Tympan/Wrapper/TextSets.h"

#include <unicode/uchar.h>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

// The byte length of the first scalar of `text` (1 for a stray byte).
std::size_t firstScalarLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return n <= text.size() ? n : 1;
}

// The byte length of the last scalar of `text`.
std::size_t lastScalarLength(std::string_view text) {
  std::size_t n = 1;
  while (n < text.size() && n < 4 && (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80) ++n;
  return n;
}

template <class Predicate>
std::string_view trimming(std::string_view text, Predicate drop) {
  while (!text.empty()) {
    const auto n = firstScalarLength(text);
    if (!drop(UnicodeText::firstScalar(text.substr(0, n)))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const auto n = lastScalarLength(text);
    if (!drop(UnicodeText::lastScalar(text.substr(text.size() - n)))) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace

bool TextSets::isWhitespace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool TextSets::isPunctuation(char32_t c) { return UnicodeText::isPunctuation(c); }

bool TextSets::isWhiteSpaceProperty(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view TextSets::trimmingWhitespace(std::string_view text) {
  return trimming(text, [](char32_t c) { return isWhitespace(c); });
}

std::string_view TextSets::trimmingWhitespaceAndPunctuation(std::string_view text) {
  return trimming(text, [](char32_t c) { return isWhitespace(c) || isPunctuation(c); });
}

std::string_view TextSets::suffix(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(text.size());
  const auto characters = UnicodeText::characters(text);
  if (characters.size() <= count) return text;
  const auto first = characters[characters.size() - count];
  return text.substr(static_cast<std::size_t>(first.data() - text.data()));
}

std::string_view TextSets::droppingPrefix(std::string_view text, std::size_t count) {
  const auto characters = UnicodeText::characters(text);
  if (characters.size() <= count) return text.substr(text.size());
  const auto first = characters[count];
  return text.substr(static_cast<std::size_t>(first.data() - text.data()));
}

}  // namespace parlix
