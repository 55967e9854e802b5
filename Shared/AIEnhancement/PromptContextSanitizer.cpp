// Scalar filtering and the character cap of PromptContextSanitizer.
#include "Shared/AIEnhancement/PromptContextSanitizer.h"

#include <unicode/utf8.h>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isDropped(UChar32 c) {
  switch (c) {
    case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF: case 0x180E: return true;
    default: break;
  }
  if ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD)) return true;
  if (c <= 0x08 || (c >= 0x0B && c <= 0x1F) || c == 0x7F) return true;
  return false;
}

}  // namespace

bool PromptContextSanitizer::drops(char32_t scalar) { return isDropped(static_cast<UChar32>(scalar)); }

PromptContextSanitizer::Result PromptContextSanitizer::sanitize(std::string_view text) {
  Result result;
  if (text.empty()) return result;
  result.cleaned.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && isDropped(c)) {
      ++result.removedCount;
      continue;
    }
    result.cleaned.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  const auto chars = UnicodeText::characters(result.cleaned);
  if (chars.size() > static_cast<std::size_t>(hardCharCap)) {
    const auto firstKept = chars[chars.size() - static_cast<std::size_t>(hardCharCap)];
    result.cleaned.erase(0, static_cast<std::size_t>(firstKept.data() - result.cleaned.data()));
  }
  return result;
}

}  // namespace parlix
