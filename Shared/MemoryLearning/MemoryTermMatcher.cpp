// Folding, word tokens and containment of memory terms.
#include "Shared/MemoryLearning/MemoryTermMatcher.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

// One word iterator per thread: ICU break iterators are not safe to share.
icu::BreakIterator* wordIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

std::vector<std::size_t> characterBoundariesOf(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  for (const auto character : UnicodeText::characters(text)) {
    boundaries.push_back(static_cast<std::size_t>(character.data() - text.data()) + character.size());
  }
  return boundaries;
}

bool isWordCharacter(std::string_view character) {
  const char32_t first = UnicodeText::firstScalar(character);
  if (first == U'_') return true;
  return u_isUAlphabetic(static_cast<UChar32>(first)) ||
         u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// A neighbour lets a hit stand when it is no word character or is CJK.
bool isOpenNeighbour(std::string_view character) {
  return !isWordCharacter(character) || MemoryTermMatcher::isCJK(character);
}

bool containsTokenRun(const std::vector<std::string>& needle, const std::vector<std::string>& tokens) {
  if (needle.empty() || tokens.size() < needle.size()) return false;
  for (std::size_t start = 0; start + needle.size() <= tokens.size(); ++start) {
    if (std::equal(needle.begin(), needle.end(), tokens.begin() + static_cast<std::ptrdiff_t>(start))) return true;
  }
  return false;
}

}  // namespace

bool MemoryTermMatcher::isCJKScalar(char32_t s) {
  return (s >= 0x1100 && s <= 0x11FF) || (s >= 0x3040 && s <= 0x30FF) || (s >= 0x3400 && s <= 0x9FFF) ||
         (s >= 0xAC00 && s <= 0xD7A3) || (s >= 0xF900 && s <= 0xFAFF) || (s >= 0x20000 && s <= 0x2FA1F);
}

bool MemoryTermMatcher::isCJK(std::string_view text) {
  for (const char32_t s : UnicodeText::scalars(text)) {
    if (isCJKScalar(s)) return true;
  }
  return false;
}

std::string MemoryTermMatcher::fold(std::string_view text) {
  return UnicodeText::lowercased(UnicodeText::nfkc(MemoryEntityNormalizer::removingBidiControls(text)));
}

std::vector<std::string> MemoryTermMatcher::tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  if (text.empty()) return tokens;
  icu::BreakIterator* it = wordIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (!it || U_FAILURE(status)) {
    utext_close(ut);
    return tokens;
  }
  it->setText(ut, status);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    // Spaces and punctuation carry the "none" status; words, numbers, kana and ideographs do not.
    if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) {
      tokens.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
  }
  // The iterator keeps a pointer to the UText: point it at an empty text before closing.
  it->setText(icu::UnicodeString());
  utext_close(ut);
  return tokens;
}

MemoryTermMatcher::Document::Document(std::string_view text)
    : folded_(fold(text)), tokens_(tokenize(folded_)), boundaries_(characterBoundariesOf(folded_)) {}

MemoryTermMatcher::Document::Document(std::string folded, std::vector<std::string> tokens)
    : folded_(std::move(folded)), tokens_(std::move(tokens)), boundaries_(characterBoundariesOf(folded_)) {}

std::optional<MemoryTermMatcher::Needle> MemoryTermMatcher::Needle::make(std::string_view term) {
  Needle needle;
  needle.folded = fold(term);
  if (UnicodeText::characterCount(needle.folded) < 2) return std::nullopt;
  if (!isCJK(needle.folded)) return needle;
  needle.tokens = tokenize(needle.folded);
  if (needle.tokens.empty()) return std::nullopt;
  needle.usesTokenUnits = true;
  return needle;
}

bool MemoryTermMatcher::contains(const Needle& needle, const Document& document) {
  if (needle.usesTokenUnits) return containsTokenRun(needle.tokens, document.tokens());
  if (needle.folded.empty()) return false;
  const std::string& text = document.folded();
  const auto& bounds = document.characterBoundaries();
  // Hits may only begin and end on character boundaries; try every boundary in turn.
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::size_t begin = bounds[i];
    if (text.compare(begin, needle.folded.size(), needle.folded) != 0) continue;
    const std::size_t end = begin + needle.folded.size();
    const auto endIt = std::lower_bound(bounds.begin(), bounds.end(), end);
    if (endIt == bounds.end() || *endIt != end) continue;
    const bool leftOpen = i == 0 || isOpenNeighbour(std::string_view(text).substr(bounds[i - 1], begin - bounds[i - 1]));
    const auto after = static_cast<std::size_t>(endIt - bounds.begin());
    const bool rightOpen =
        end == text.size() || isOpenNeighbour(std::string_view(text).substr(end, bounds[after + 1] - end));
    if (leftOpen && rightOpen) return true;
  }
  return false;
}

}  // namespace parlix
