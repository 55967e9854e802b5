// The text rules of the speech analyser session's display text.
#include "Tympan/Apple/SpeechAnalyzerTextAssembly.h"

#include <algorithm>
#include <set>

#include <unicode/uchar.h>

#include "Shared/Stream/DisplayTextReducer.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

using Characters = std::vector<std::string_view>;

std::vector<std::string> characterSet(std::string_view text) {
  std::vector<std::string> out;
  for (auto c : UnicodeText::characters(text)) out.emplace_back(c);
  return out;
}

const std::vector<std::string>& openingSet() {
  static const auto set = characterSet("([{<“‘（《「『【〈〔［｛");
  return set;
}
const std::vector<std::string>& closingSet() {
  static const auto set = characterSet(".,!?;:%)]}>，。！？；：、”’）》」』】〉〕］｝");
  return set;
}
const std::vector<std::string>& cjkClosingSet() {
  static const auto set = characterSet("，。！？；：、”’）》」』】〉〕］｝");
  return set;
}
// Blanks and sentence marks. "\r\n" is one character made of two of them and counts too.
bool isBoundary(std::string_view character) {
  static const std::u32string kScalars = U" \t\r\n.,!?;:，。！？；：、";
  const auto scalars = UnicodeText::scalars(character);
  return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(),
                                         [](char32_t c) { return kScalars.find(c) != std::u32string::npos; });
}
const std::vector<std::string>& chineseNumeralSet() {
  static const auto set = characterSet("零〇一二两三四五六七八九十百千万个");
  return set;
}

bool sameCharacter(std::string_view a, std::string_view b) { return a == b || UnicodeText::canonicallyEqual(a, b); }

bool inSet(std::string_view character, const std::vector<std::string>& set) {
  return std::any_of(set.begin(), set.end(), [&](const std::string& member) { return sameCharacter(member, character); });
}

bool allScalars(std::string_view character, bool (*test)(UChar32)) {
  const auto scalars = UnicodeText::scalars(character);
  return !scalars.empty() &&
         std::all_of(scalars.begin(), scalars.end(), [test](char32_t c) { return test(static_cast<UChar32>(c)); });
}

bool isDecimalDigit(std::string_view character) {
  return allScalars(character, [](UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; });
}

// Letters, marks and numbers, as the platform's alphanumeric set counts them.
bool isAlphanumeric(std::string_view character) {
  return allScalars(character,
                    [](UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; });
}

std::string_view trimmed(std::string_view text) { return UnicodeText::trimmingWhitespaceAndNewlines(text); }

std::string joined(const Characters& characters, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += characters[i];
  return out;
}

}  // namespace

bool SpeechAnalyzerTextAssembly::containsCJKIdeograph(std::string_view text) {
  for (char32_t c : UnicodeText::scalars(text)) {
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)) return true;
  }
  return false;
}

std::string SpeechAnalyzerTextAssembly::joinSegments(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (!joinsWithoutSpace(a, b)) out += ' ';
  out += b;
  return out;
}

bool SpeechAnalyzerTextAssembly::joinsWithoutSpace(std::string_view a, std::string_view b) {
  const auto left = UnicodeText::characters(a);
  const auto right = UnicodeText::characters(b);
  if (left.empty() || right.empty()) return false;
  const auto x = left.back();
  const auto y = right.front();
  const bool xCJK = containsCJKIdeograph(x);
  const bool yCJK = containsCJKIdeograph(y);
  if (xCJK && yCJK) return true;
  if (isDecimalDigit(x) && yCJK) return true;
  if (xCJK && isDecimalDigit(y)) return true;
  if (inSet(x, openingSet())) return true;
  if (inSet(y, openingSet()) && containsCJKIdeograph(a)) return true;
  if (inSet(y, closingSet())) return true;
  if (startsWithContractionSuffix(b)) return true;
  if (inSet(x, cjkClosingSet()) && yCJK) return containsCJKIdeograph(a);
  return false;
}

bool SpeechAnalyzerTextAssembly::startsWithContractionSuffix(std::string_view text) {
  static const std::vector<std::string> kSuffixes = [] {
    std::vector<std::string> out;
    for (std::string suffix : {"n't", "'s", "'re", "'ve", "'ll", "'d", "'m"}) {
      out.push_back(suffix);
      const auto quote = suffix.find('\'');
      out.push_back(suffix.replace(quote, 1, "\u2019"));
    }
    return out;
  }();
  const auto lowered = UnicodeText::lowercased(text);
  return std::any_of(kSuffixes.begin(), kSuffixes.end(),
                     [&](const std::string& suffix) { return lowered.rfind(suffix, 0) == 0; });
}

std::string SpeechAnalyzerTextAssembly::appendFinalSegment(std::string_view segment, std::string_view accumulated) {
  const auto a = trimmed(accumulated);
  const auto t = trimmed(segment);
  if (a.empty()) return std::string(t);
  if (t.empty()) return std::string(a);
  return joinSegments(a, t);
}

std::string SpeechAnalyzerTextAssembly::mergeSegment(std::string_view segment, std::string_view accumulated) {
  const auto a = trimmed(accumulated);
  const auto t = trimmed(segment);
  if (a.empty()) return std::string(t);
  if (t.empty()) return std::string(a);
  if (auto stripped = stripRepeatedCommittedPrefix(t, a)) return *stripped;
  const auto ap = trimmingBoundaryPunctuation(a);
  if (UnicodeText::hasCharacterPrefix(t, a)) return std::string(t);
  if (!ap.empty() && UnicodeText::hasCharacterPrefix(t, ap)) return std::string(t);
  if (auto overlapped = overlapJoin(a, t)) return *overlapped;
  if (ap.empty()) return joinSegments(a, t);
  if (auto overlapped = overlapJoin(ap, t)) return *overlapped;
  return joinSegments(a, t);
}

std::optional<std::string> SpeechAnalyzerTextAssembly::stripRepeatedCommittedPrefix(std::string_view text,
                                                                                    std::string_view committed) {
  auto rest = DisplayTextReducer::stripCommittedPrefix(text, committed);
  if (rest == text) return std::nullopt;
  while (!rest.empty()) {
    auto next = DisplayTextReducer::stripCommittedPrefix(rest, committed);
    if (next == rest) return joinSegments(committed, rest);
    rest = std::move(next);
  }
  return std::string(committed);
}

std::string SpeechAnalyzerTextAssembly::trimmingBoundaryPunctuation(std::string_view text) {
  const auto characters = UnicodeText::characters(text);
  size_t begin = 0;
  size_t end = characters.size();
  while (begin < end && isBoundary(characters[begin])) ++begin;
  while (end > begin && isBoundary(characters[end - 1])) --end;
  return joined(characters, begin, end);
}

std::optional<std::string> SpeechAnalyzerTextAssembly::overlapJoin(std::string_view a, std::string_view b) {
  const auto left = UnicodeText::characters(a);
  const auto right = UnicodeText::characters(b);
  if (left.empty() || right.empty()) return std::nullopt;
  const size_t longest = std::min({left.size(), right.size(), kOverlapLimit});
  for (size_t k = longest; k >= 1; --k) {
    bool matches = true;
    for (size_t i = 0; i < k && matches; ++i) matches = sameCharacter(left[left.size() - k + i], right[i]);
    if (matches && isAcceptableOverlap(left, right, k)) {
      return std::string(a) + joined(right, k, right.size());
    }
  }
  return std::nullopt;
}

bool SpeechAnalyzerTextAssembly::isAcceptableOverlap(const std::vector<std::string_view>& a,
                                                     const std::vector<std::string_view>& b, size_t length) {
  if (containsCJKIdeograph(joined(a, a.size() - length, a.size()))) return length >= 2;
  if (length <= 2) return false;
  const bool leftBoundary = length == a.size() || !isAlphanumeric(a[a.size() - length - 1]);
  const bool rightBoundary = length == b.size() || !isAlphanumeric(b[length]);
  return leftBoundary && rightBoundary;
}

bool SpeechAnalyzerTextAssembly::extendsLastFinal(const SpeechAnalyzerVolatileSnapshot& snapshot,
                                                  const RecognitionResult& lastFinal) {
  const auto f = trimmed(lastFinal.text);
  const auto fp = trimmingBoundaryPunctuation(f);
  const auto p = trimmed(snapshot.stablePrefix);
  const auto pp = trimmingBoundaryPunctuation(p);
  const auto v = trimmed(snapshot.result.text);
  if (UnicodeText::characterCount(v) <= UnicodeText::characterCount(f)) return false;
  const bool builtOnFinal = (!p.empty() && p == f) || (!pp.empty() && pp == fp);
  if (!builtOnFinal) return false;
  return UnicodeText::hasCharacterPrefix(v, f) || (!fp.empty() && UnicodeText::hasCharacterPrefix(v, fp));
}

std::vector<std::string> SpeechAnalyzerTextAssembly::makeChineseUnitCorrectionHints(
    std::string_view localeIdentifier, const std::optional<SpeechAnalyzerAdvancedOptions>& advancedOptions) {
  if (UnicodeText::lowercased(localeIdentifier).rfind("zh", 0) != 0) return {};
  if (!advancedOptions || !advancedOptions->contextualStrings || advancedOptions->contextualStrings->empty()) return {};
  std::set<std::string> unique;
  for (const auto& text : *advancedOptions->contextualStrings) {
    if (auto hint = unitCorrectionHint(text)) unique.insert(std::move(*hint));
  }
  std::vector<std::string> hints(unique.begin(), unique.end());
  std::sort(hints.begin(), hints.end(), [](const std::string& x, const std::string& y) {
    const auto nx = UnicodeText::characterCount(x);
    const auto ny = UnicodeText::characterCount(y);
    if (nx != ny) return nx > ny;
    return UnicodeText::scalars(x) < UnicodeText::scalars(y);
  });
  return hints;
}

std::optional<std::string> SpeechAnalyzerTextAssembly::unitCorrectionHint(std::string_view contextualString) {
  std::string compact(trimmed(contextualString));
  compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
  const auto characters = UnicodeText::characters(compact);
  if (characters.size() < 4) return std::nullopt;
  for (auto c : characters) {
    if (!inSet(c, chineseNumeralSet())) return std::nullopt;
  }
  return compact;
}

std::string SpeechAnalyzerTextAssembly::applyChineseUnitCorrection(std::string_view text,
                                                                   const std::vector<std::string>& hints) {
  if (text.empty() || hints.empty()) return std::string(text);
  std::vector<std::string> characters;
  for (auto c : UnicodeText::characters(text)) characters.emplace_back(c);
  bool changed = false;
  size_t i = 0;
  while (i < characters.size()) {
    if (!containsCJKIdeograph(characters[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < characters.size() && containsCJKIdeograph(characters[end])) ++end;
    if (end - i >= 2) {
      const std::vector<std::string> run(characters.begin() + static_cast<std::ptrdiff_t>(i),
                                         characters.begin() + static_cast<std::ptrdiff_t>(end));
      if (auto corrected = correctedUnitRun(run, hints)) {
        std::copy(corrected->begin(), corrected->end(), characters.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
      }
    }
    i = end;
  }
  if (!changed) return std::string(text);
  std::string out;
  for (const auto& c : characters) out += c;
  return out;
}

std::optional<std::vector<std::string>> SpeechAnalyzerTextAssembly::correctedUnitRun(
    const std::vector<std::string>& run, const std::vector<std::string>& hints) {
  static const std::vector<std::pair<std::string, std::string>> kHomophones = {
      {"各", "个"}, {"時", "十"}, {"时", "十"}};
  auto corrected = run;
  bool replaced = false;
  for (auto& c : corrected) {
    for (const auto& [from, to] : kHomophones) {
      if (c == from) {
        c = to;
        replaced = true;
        break;
      }
    }
  }
  if (!replaced) return std::nullopt;
  std::string text;
  for (const auto& c : corrected) text += c;
  const bool inHint =
      std::any_of(hints.begin(), hints.end(), [&](const std::string& hint) { return hint.find(text) != std::string::npos; });
  if (!inHint) return std::nullopt;
  return corrected;
}

}  // namespace parlix
