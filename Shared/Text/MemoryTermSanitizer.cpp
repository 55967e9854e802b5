// Cleaning and gating of memory terms.
#include "Shared/Text/MemoryTermSanitizer.h"

#include <vector>

#include <unicode/uchar.h>

#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

bool isLetterOrNumber(std::string_view character) {
  return UnicodeText::isLetter(character) || UnicodeText::isNumber(character);
}

bool isSlashAcronym(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t slash = text.find('/', start);
    pieces.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.size() < 2) return false;
  for (std::string_view piece : pieces) {
    const auto characters = UnicodeText::characters(piece);
    if (characters.empty() || characters.size() > 4) return false;
    for (std::string_view c : characters) {
      if (!UnicodeText::isNumber(c) && !UnicodeText::isUppercase(c)) return false;
    }
  }
  return true;
}

bool isDottedQuad(std::string_view text) {
  int pieces = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (++pieces > 4 || piece.empty()) return false;
    unsigned value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return pieces == 4;
}

bool matchesWhole(const std::optional<RegularExpression>& regex, std::string_view text) {
  return !RegexHelpers::matches(regex, text).empty();
}

const std::optional<RegularExpression>& numericPattern() {
  static const auto regex = RegularExpression::make(
      "^[+−-]?(?:\\d+(?:[.,]\\d+)*|[.,]\\d+)(?:\\s*[-–—~至]\\s*[+−-]?\\d+(?:[.,]\\d+)*)?\\s*(?:[%‰元倍x×])?$");
  return regex;
}

const std::optional<RegularExpression>& imageNamePattern() {
  static const auto regex = RegularExpression::make(
      "(?i)^(?:image|img|screenshot|截图|屏幕截图|图片)(?:[-_ ]?\\d+)*(?: ?\\(\\d+\\))?\\."
      "(?:png|jpe?g|gif|webp|bmp|heic|avif|tiff?|svg)$");
  return regex;
}

}  // namespace

std::optional<std::string> MemoryTermSanitizer::sanitize(std::string_view text, int minLength) {
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
  const auto characters = UnicodeText::characters(trimmed);
  std::size_t first = 0;
  while (first < characters.size() && !isLetterOrNumber(characters[first])) ++first;
  if (first == characters.size()) return std::nullopt;
  std::size_t last = characters.size() - 1;
  while (!isLetterOrNumber(characters[last])) --last;

  const std::size_t count = last - first + 1;
  if (static_cast<long long>(count) < minLength) return std::nullopt;
  for (std::size_t i = first; i <= last; ++i) {
    if (UnicodeText::isLineBreak(characters[i])) return std::nullopt;
  }
  const char* begin = characters[first].data();
  const std::string_view core(begin, static_cast<std::size_t>(characters[last].data() + characters[last].size() - begin));
  if (core.find('|') != std::string_view::npos || containsEmoji(core)) return std::nullopt;
  if (core.find('\\') != std::string_view::npos) return std::nullopt;
  if (core.find('/') != std::string_view::npos && !isSlashAcronym(core)) return std::nullopt;
  return std::string(core);
}

bool MemoryTermSanitizer::isAcceptableToken(std::string_view text) { return sanitize(text, 1).has_value(); }

std::optional<std::string> MemoryTermSanitizer::automaticTerm(std::string_view text) {
  if (UnicodeText::characterCount(text) > 200) return std::nullopt;
  // Ill-formed UTF-8 reads as U+FFFD too.
  if (text.find("\uFFFD") != std::string_view::npos || !UnicodeText::isValidUtf8(text)) return std::nullopt;
  auto cleaned = sanitize(text, defaultMinLength);
  if (!cleaned) return std::nullopt;
  const std::string compatible = UnicodeText::nfkc(*cleaned);
  if (isDottedQuad(compatible)) return cleaned;
  if (matchesWhole(numericPattern(), *cleaned)) return std::nullopt;
  if (matchesWhole(imageNamePattern(), compatible)) return std::nullopt;
  return cleaned;
}

bool MemoryTermSanitizer::containsEmoji(std::string_view text) {
  for (char32_t c : UnicodeText::scalars(text)) {
    const auto scalar = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION)) return true;
    if (c >= 0x80 && u_hasBinaryProperty(scalar, UCHAR_EMOJI)) return true;
  }
  return false;
}

}  // namespace parlix
