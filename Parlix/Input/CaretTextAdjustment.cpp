// The cursor paster's caret text adjustment: punctuation, spacing and block starts fitted to
// the caret's neighbours.
#include "Parlix/Input/CursorPaster.h"

#include <set>
#include <vector>

#include "Shared/Text/RegularExpression.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

const std::set<std::string>& trailingPunctuation() {
  static const std::set<std::string> set{"，", "。", "、", "；", "：", ",", ".", ";", ":"};
  return set;
}

const std::set<std::string>& leadingPunctuation() {
  static const std::set<std::string> set = [] {
    std::set<std::string> s = trailingPunctuation();
    s.insert({"？", "！", "?", "!"});
    return s;
  }();
  return set;
}

bool endsInLineBreak(std::string_view text) {
  auto characters = UnicodeText::characters(text);
  return !characters.empty() && UnicodeText::isLineBreak(characters.back());
}

}  // namespace

bool CursorPaster::isCJK(std::string_view character) {
  const char32_t c = UnicodeText::firstScalar(character);
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

bool CursorPaster::startsWithMarkdownBlock(std::string_view text) {
  std::string_view firstLine = text;
  auto lines = UnicodeText::splitAtLineBreakScalars(text);
  if (!lines.empty()) firstLine = lines.front();
  static const auto block = RegularExpression::make("^(#{1,6} |[-*+] |\\d+[.)] |> |```)");
  return block && RegexHelpers::firstMatch(*block, firstLine).has_value();
}

std::string CursorPaster::trimBoundaryPunctuation(std::string_view text, const std::optional<std::string>& before,
                                                         const std::optional<std::string>& after) {
  std::vector<std::string_view> chars = UnicodeText::characters(text);
  std::size_t first = 0;
  std::size_t last = chars.size();
  if (before) {
    const bool lineStart = before->empty() || endsInLineBreak(*before);
    auto beforeChars = UnicodeText::characters(*before);
    const bool afterPunctuation = !beforeChars.empty() && leadingPunctuation().count(std::string(beforeChars.back())) != 0;
    if (lineStart || afterPunctuation) {
      while (first < last && leadingPunctuation().count(std::string(chars[first])) != 0) {
        // A point before a digit is a decimal point: keep it.
        if (chars[first] == "." && first + 1 < last && UnicodeText::isNumber(chars[first + 1])) break;
        ++first;
      }
      if (lineStart) {
        while (first < last && chars[first] == " ") ++first;
      }
    }
  }
  if (after) {
    auto afterChars = UnicodeText::characters(*after);
    if (!afterChars.empty() && leadingPunctuation().count(std::string(afterChars.front())) != 0) {
      while (last > first && trailingPunctuation().count(std::string(chars[last - 1])) != 0) --last;
    }
  }
  if (first >= last) return std::string(text);
  std::string out;
  for (std::size_t i = first; i < last; ++i) out += chars[i];
  return out;
}

std::string CursorPaster::adjustSpacing(std::string_view text, const std::optional<std::string>& before) {
  if (!before) return std::string(text);
  auto beforeChars = UnicodeText::characters(*before);
  auto chars = UnicodeText::characters(text);
  if (beforeChars.empty() || chars.empty()) return std::string(text);
  const std::string_view last = beforeChars.back();
  const std::string_view first = chars.front();
  if (last == " " && first == " ") {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    return std::string(text.substr(i));
  }
  auto latinWord = [](std::string_view c) { return (UnicodeText::isLetter(c) || UnicodeText::isNumber(c)) && !isCJK(c); };
  if (latinWord(last) && latinWord(first)) return " " + std::string(text);
  return std::string(text);
}

std::string CursorPaster::prepareForInsertion(std::string_view text, const std::optional<std::string>& before,
                                                     const std::optional<std::string>& after) {
  const std::string trimmed = trimBoundaryPunctuation(text, before, after);
  if (before && !before->empty() && !endsInLineBreak(*before) && startsWithMarkdownBlock(trimmed)) return "\n" + trimmed;
  return adjustSpacing(trimmed, before);
}

}  // namespace parlix
