// Folding of entity names and terms into their comparison key.
#include "Shared/Perception/MemoryEntityNormalizer.h"

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isAsciiOnly(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool MemoryEntityNormalizer::isBidiControl(char32_t s) {
  return s == 0x200E || s == 0x200F || (s >= 0x202A && s <= 0x202E) || (s >= 0x2066 && s <= 0x2069);
}

std::string MemoryEntityNormalizer::removingBidiControls(std::string_view text) {
  if (text.empty() || isAsciiOnly(text)) return std::string(text);
  std::u32string kept;
  for (const char32_t s : UnicodeText::scalars(text)) {
    if (!isBidiControl(s)) kept.push_back(s);
  }
  return UnicodeText::utf8(kept);
}

std::string MemoryEntityNormalizer::foldedKey(std::string_view text) {
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
  // Most keys are plain ASCII: NFKC leaves them as they are and lower-casing is per byte.
  if (isAsciiOnly(trimmed)) {
    std::string out(trimmed);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return UnicodeText::lowercased(UnicodeText::nfkc(removingBidiControls(trimmed)));
}

}  // namespace parlix
