// Exact and lenient committed-prefix removal.
#include "Shared/Stream/DisplayTextReducer.h"

#include <unicode/utf8.h>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

// Reads the scalar at byte `at` and moves `at` past it; ill-formed bytes read as U+FFFD.
char32_t nextScalar(std::string_view text, std::size_t& at) {
  auto i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool isIgnorable(char32_t c) { return UnicodeText::isWhitespaceOrNewline(c) || UnicodeText::isPunctuation(c); }

// Advances `at` over scalars of the class.
void skip(std::string_view text, std::size_t& at, bool (*matches)(char32_t)) {
  while (at < text.size()) {
    std::size_t next = at;
    if (!matches(nextScalar(text, next))) return;
    at = next;
  }
}

std::string withoutLeadingWhitespace(std::string_view text) {
  std::size_t at = 0;
  skip(text, at, &UnicodeText::isWhitespaceOrNewline);
  return std::string(text.substr(at));
}

}  // namespace

std::string DisplayTextReducer::stripCommittedPrefix(std::string_view display, std::string_view committed) {
  if (committed.empty()) return std::string(display);
  if (const auto matched = UnicodeText::prefixMatchLength(display, committed)) {
    return withoutLeadingWhitespace(display.substr(*matched));
  }

  std::size_t d = 0;
  std::size_t c = 0;
  while (d < display.size() && c < committed.size()) {
    std::size_t dNext = d;
    const char32_t ds = nextScalar(display, dNext);
    if (isIgnorable(ds)) {
      d = dNext;
      continue;
    }
    std::size_t cNext = c;
    const char32_t cs = nextScalar(committed, cNext);
    if (isIgnorable(cs)) {
      c = cNext;
      continue;
    }
    if (ds != cs) return std::string(display);
    d = dNext;
    c = cNext;
  }
  skip(committed, c, &isIgnorable);
  if (c < committed.size()) return std::string(display);
  skip(display, d, &isIgnorable);
  return withoutLeadingWhitespace(display.substr(d));
}

}  // namespace parlix
