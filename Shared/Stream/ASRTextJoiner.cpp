// The seam rule of joined recognition texts.
#include "Shared/Stream/ASRTextJoiner.h"

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

// The ASCII characters of the Unicode punctuation categories; $ + < = > ^ ` | ~ are
// symbols and join directly.
bool isAsciiPunctuation(char32_t c) {
  switch (c) {
    case '.': case ',': case '!': case '?': case ':': case ';': case '\'': case '"':
    case '(': case ')': case '[': case ']': case '{': case '}':
    case '-': case '_': case '/': case '\\': case '@': case '#': case '%': case '&': case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ASRTextJoiner::isHan(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2A6DF);
}

bool ASRTextJoiner::isAsciiAlphanumeric(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool ASRTextJoiner::needsBlank(std::string_view left, std::string_view right) {
  const char32_t last = UnicodeText::lastScalar(left);
  const char32_t first = UnicodeText::firstScalar(right);
  if (!isAsciiAlphanumeric(first) && !isHan(first)) return false;
  return isAsciiAlphanumeric(last) || (isHan(last) && isAsciiAlphanumeric(first)) || isAsciiPunctuation(last);
}

std::string ASRTextJoiner::smartJoin(std::string_view left, std::string_view right) {
  std::string joined(UnicodeText::trimmingWhitespaceAndNewlines(left));
  appendJoined(joined, right);
  return joined;
}

std::string ASRTextJoiner::smartJoin(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const auto& piece : pieces) appendJoined(joined, piece);
  return joined;
}

void ASRTextJoiner::appendJoined(std::string& joined, std::string_view piece) {
  const auto right = UnicodeText::trimmingWhitespaceAndNewlines(piece);
  if (right.empty()) return;
  if (!joined.empty() && needsBlank(joined, right)) joined.push_back(' ');
  joined.append(right);
}

}  // namespace parlix
