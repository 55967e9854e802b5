// Grapheme clusters, character classes, case mapping and normalisation on top of ICU.
#include "Shared/Text/UnicodeText.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "Shared/Text/IcuBridge.h"

namespace parlix {

namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Break iterators are costly to create and not thread-safe: one per thread, reused.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  return iterator.get();
}

// Byte offsets of the character boundaries of `text`, 0 and text.size() included.
template <class F>
void forEachCharacter(std::string_view text, F&& visit) {
  if (text.empty()) return;
  if (isAscii(text)) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      if (!visit(text.substr(i, len))) return;
      i += len;
    }
    return;
  }
  icu::BreakIterator* it = characterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (it == nullptr || U_FAILURE(status)) {
    utext_close(ut);
    // Without ICU data, fall back to one character per scalar.
    for (std::size_t i = 0; i < text.size();) {
      int32_t next = static_cast<int32_t>(i);
      UChar32 c;
      U8_NEXT(text.data(), next, static_cast<int32_t>(text.size()), c);
      (void)c;
      if (!visit(text.substr(i, next - i))) return;
      i = static_cast<std::size_t>(next);
    }
    return;
  }
  it->setText(ut, status);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    if (!visit(text.substr(start, end - start))) break;
  }
  // Detach the iterator from the text before the text goes away.
  it->setText(icu::UnicodeString());
  utext_close(ut);
}

// Whether a character boundary of `text` lies at byte `offset` (0 and text.size() always
// do). The break rules look only at the neighbourhood of the offset.
bool isCharacterBoundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset >= text.size()) return true;
  if (isAscii(text.substr(offset - 1, 2))) return !(text[offset - 1] == '\r' && text[offset] == '\n');
  icu::BreakIterator* it = characterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  bool boundary = true;
  if (it != nullptr && U_SUCCESS(status)) {
    it->setText(ut, status);
    boundary = U_SUCCESS(status) ? it->isBoundary(static_cast<int32_t>(offset)) != 0 : true;
    it->setText(icu::UnicodeString());
  } else {
    // Without ICU data every scalar is a character.
    boundary = !U8_IS_TRAIL(static_cast<uint8_t>(text[offset]));
  }
  utext_close(ut);
  return boundary;
}

std::string_view trimming(std::string_view text, bool (*drop)(char32_t)) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    int32_t next = static_cast<int32_t>(begin);
    UChar32 c;
    U8_NEXT(text.data(), next, static_cast<int32_t>(text.size()), c);
    if (c < 0 || !drop(static_cast<char32_t>(c))) break;
    begin = static_cast<std::size_t>(next);
  }
  std::size_t end = text.size();
  while (end > begin) {
    int32_t prev = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(text.data(), static_cast<int32_t>(begin), prev, c);
    if (c < 0 || !drop(static_cast<char32_t>(c))) break;
    end = static_cast<std::size_t>(prev);
  }
  return text.substr(begin, end - begin);
}

std::string normalize(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  if (U_FAILURE(status) || normalizer == nullptr) return std::string(text);
  icu::UnicodeString result = normalizer->normalize(toIcu(text), status);
  return U_SUCCESS(status) ? fromIcu(result) : std::string(text);
}

}  // namespace

std::u32string UnicodeText::scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string UnicodeText::utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    char buffer[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(buffer, len, 4, c, error);
    if (error) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(buffer, static_cast<std::size_t>(len));
    }
  }
  return out;
}

std::string UnicodeText::utf8(char32_t scalar) { return utf8(std::u32string_view(&scalar, 1)); }

char32_t UnicodeText::firstScalar(std::string_view text) {
  if (text.empty()) return 0;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t UnicodeText::lastScalar(std::string_view text) {
  if (text.empty()) return 0;
  int32_t i = static_cast<int32_t>(text.size());
  UChar32 c;
  U8_PREV(text.data(), 0, i, c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool UnicodeText::isValidUtf8(std::string_view text) {
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::vector<std::string_view> UnicodeText::characters(std::string_view text) {
  std::vector<std::string_view> out;
  forEachCharacter(text, [&](std::string_view c) {
    out.push_back(c);
    return true;
  });
  return out;
}

std::size_t UnicodeText::characterCount(std::string_view text) {
  std::size_t count = 0;
  forEachCharacter(text, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

std::string_view UnicodeText::prefix(std::string_view text, std::size_t count) {
  std::size_t taken = 0;
  std::size_t end = 0;
  if (count == 0) return text.substr(0, 0);
  forEachCharacter(text, [&](std::string_view c) {
    end = static_cast<std::size_t>(c.data() + c.size() - text.data());
    return ++taken < count;
  });
  return text.substr(0, end);
}

std::optional<std::size_t> UnicodeText::prefixMatchLength(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return 0;
  if (text.substr(0, prefix.size()) == prefix) {
    if (isCharacterBoundary(text, prefix.size())) return prefix.size();
    return std::nullopt;  // the prefix ends inside one of the text's characters
  }
  if (isAscii(prefix) && isAscii(text.substr(0, prefix.size()))) return std::nullopt;
  const auto wanted = characters(prefix);
  std::size_t index = 0;
  std::size_t end = 0;
  bool matches = true;
  forEachCharacter(text, [&](std::string_view c) {
    if (!canonicallyEqual(c, wanted[index])) {
      matches = false;
      return false;
    }
    end = static_cast<std::size_t>(c.data() + c.size() - text.data());
    return ++index < wanted.size();
  });
  if (!matches || index < wanted.size()) return std::nullopt;
  return end;
}

bool UnicodeText::hasCharacterSuffix(std::string_view text, std::string_view suffix) {
  if (suffix.empty()) return true;
  if (suffix.size() <= text.size() && text.substr(text.size() - suffix.size()) == suffix) {
    return isCharacterBoundary(text, text.size() - suffix.size());
  }
  if (suffix.size() <= text.size() && isAscii(suffix) && isAscii(text.substr(text.size() - suffix.size()))) {
    return false;
  }
  const auto have = characters(text);
  const auto wanted = characters(suffix);
  if (wanted.size() > have.size()) return false;
  return std::equal(wanted.rbegin(), wanted.rend(), have.rbegin(),
                    [](std::string_view a, std::string_view b) { return canonicallyEqual(a, b); });
}

bool UnicodeText::isLetter(std::string_view character) {
  return !character.empty() && u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_ALPHABETIC);
}

bool UnicodeText::isNumber(std::string_view character) {
  return !character.empty() &&
         u_getIntPropertyValue(static_cast<UChar32>(firstScalar(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool UnicodeText::isUppercase(std::string_view character) {
  if (character.empty()) return false;
  const char32_t first = firstScalar(character);
  if (utf8(first).size() == character.size() && u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_UPPERCASE)) {
    return true;
  }
  return uppercased(character) == character && lowercased(character) != character;
}

bool UnicodeText::isLowercase(std::string_view character) {
  if (character.empty()) return false;
  const char32_t first = firstScalar(character);
  if (utf8(first).size() == character.size() && u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_LOWERCASE)) {
    return true;
  }
  return lowercased(character) == character && uppercased(character) != character;
}

bool UnicodeText::isLineBreak(std::string_view character) {
  return !character.empty() && isLineBreak(firstScalar(character));
}

bool UnicodeText::isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool UnicodeText::isWhitespaceOrNewline(char32_t c) {
  if (c == '\t' || isLineBreak(c)) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

bool UnicodeText::isPunctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

bool UnicodeText::isSymbol(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_S_MASK) != 0; }

std::string_view UnicodeText::trimmingWhitespaceAndNewlines(std::string_view text) {
  return trimming(text, [](char32_t c) { return isWhitespaceOrNewline(c); });
}

std::string_view UnicodeText::trimmingSpacesAndTabs(std::string_view text) {
  return trimming(text, [](char32_t c) { return c == U' ' || c == U'\t'; });
}

namespace {

std::vector<std::string_view> splitAtLineBreaks(std::string_view text, bool crlfIsOneBreak) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0 || !UnicodeText::isLineBreak(static_cast<char32_t>(c))) continue;
    pieces.push_back(text.substr(start, static_cast<std::size_t>(at) - start));
    if (crlfIsOneBreak && c == '\r' && i < n && text[static_cast<std::size_t>(i)] == '\n') ++i;
    start = static_cast<std::size_t>(i);
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::vector<std::string_view> UnicodeText::splitAtLineBreakScalars(std::string_view text) {
  return splitAtLineBreaks(text, false);
}

std::vector<std::string_view> UnicodeText::splitAtLineBreakCharacters(std::string_view text) {
  return splitAtLineBreaks(text, true);
}

std::string UnicodeText::lowercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return fromIcu(toIcu(text).toLower(icu::Locale::getRoot()));
}

std::string UnicodeText::uppercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return fromIcu(toIcu(text).toUpper(icu::Locale::getRoot()));
}

std::string UnicodeText::nfc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFCInstance); }

std::string UnicodeText::nfkc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFKCInstance); }

bool UnicodeText::canonicallyEqual(std::string_view a, std::string_view b) {
  return a == b || nfc(a) == nfc(b);
}

bool UnicodeText::canonicallyLess(std::string_view a, std::string_view b) {
  // UTF-8 byte order is scalar order.
  return nfc(a) < nfc(b);
}

std::string UnicodeText::caseInsensitiveKey(std::string_view text) { return nfc(lowercased(text)); }

}  // namespace parlix
