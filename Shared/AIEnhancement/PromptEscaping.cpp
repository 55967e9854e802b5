// The escaping of text copied into prompts.
#include "Shared/AIEnhancement/PromptEscaping.h"

#include "Shared/AIEnhancement/PromptContextSanitizer.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

std::string promptEscapedText(std::string_view text, int64_t maxCharacters) {
  const std::string cleaned = PromptContextSanitizer::sanitize(text).cleaned;
  std::string out;
  out.reserve(cleaned.size() + 16);
  const std::u32string scalars = UnicodeText::scalars(cleaned);
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i];
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
    // "parlix_" in any letter case: the seven letters are ASCII, so compare scalar-wise.
    if ((c == 'p' || c == 'P') && i + 6 < scalars.size()) {
      static constexpr char32_t kWord[] = U"parlix_";
      bool match = true;
      for (std::size_t k = 0; k < 7 && match; ++k) {
        char32_t s = scalars[i + k];
        if (s >= 'A' && s <= 'Z') s += 'a' - 'A';
        match = s == kWord[k];
      }
      if (match) {
        out += "parlix-";
        i += 6;
        continue;
      }
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += UnicodeText::utf8(c);
    }
  }
  if (maxCharacters < 0) return out;
  return std::string(UnicodeText::prefix(out, static_cast<std::size_t>(maxCharacters)));
}

std::string replacingOccurrences(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace parlix
