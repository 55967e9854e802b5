// The application-name term correction.
#include "Tympan/Local/AppNameTermCorrection.h"

#include <algorithm>
#include <array>

#include "Tympan/Local/LocalText.h"

namespace parlix {
namespace {

using Chars = std::vector<std::string_view>;
using namespace local_text;

constexpr std::array<std::string_view, 4> kAppCues = {"这个应用", "这个App", "这个app", "应用"};

bool isAsciiLetterCharacter(std::string_view c) { return c.size() == 1 && isAsciiLetter(static_cast<unsigned char>(c[0])); }

struct Run {
  std::size_t begin, end;  // character indices
};

std::vector<Run> latinLetterRuns(const Chars& c) {
  std::vector<Run> runs;
  std::size_t i = 0;
  while (i < c.size()) {
    if (!isAsciiLetterCharacter(c[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < c.size() && isAsciiLetterCharacter(c[j])) ++j;
    runs.push_back({i, j});
    i = j;
  }
  return runs;
}

bool isFollowedByAppCue(const Chars& c, std::size_t at) {
  while (at < c.size() && (isWhitespace(c[at]) || isPunctuation(c[at]))) ++at;
  const std::string rest = join(c, at, c.size());
  return std::any_of(kAppCues.begin(), kAppCues.end(), [&](std::string_view cue) { return rest.rfind(cue, 0) == 0; });
}

bool isAsciiLetterWords(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = text.find(' ', start);
    const std::string_view piece = text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
    if (piece.empty()) return false;
    for (char ch : piece) {
      if (!isAsciiLetter(static_cast<unsigned char>(ch))) return false;
    }
    if (space == std::string_view::npos) return true;
    start = space + 1;
  }
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  }
  return out;
}

bool textContainsTerm(const Chars& c, const std::string& text, const std::string& term) {
  const std::string lowerTerm = lowercased(term);
  if (term.find(' ') != std::string::npos) return lowercased(text).find(lowerTerm) != std::string::npos;
  for (const Run& run : latinLetterRuns(c)) {
    if (asciiLower(join(c, run.begin, run.end)) == lowerTerm) return true;
  }
  return false;
}

std::string dropTrailingSibilant(const std::string& text) {
  if (text.size() > 1 && (text.back() == 's' || text.back() == 'z')) return text.substr(0, text.size() - 1);
  return text;
}

std::vector<std::string> splitWords(const std::string& term) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= term.size()) {
    const std::size_t space = term.find(' ', start);
    const std::size_t end = space == std::string::npos ? term.size() : space;
    if (end > start) words.push_back(term.substr(start, end - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return words;
}

AppNameTermCorrection::Result correctMultiWordTerm(const Chars& c, std::string_view text,
                                                   const std::vector<std::string>& words) {
  const std::vector<Run> runs = latinLetterRuns(c);
  const std::size_t k = words.size();
  if (runs.size() < k) return {std::string(text), 0};
  const std::vector<Run> last(runs.end() - std::ptrdiff_t(k), runs.end());
  if (!isFollowedByAppCue(c, last.back().end)) return {std::string(text), 0};
  for (std::size_t i = 0; i + 1 < k; ++i) {
    for (std::size_t j = last[i].end; j < last[i + 1].begin; ++j) {
      if (!isWhitespace(c[j])) return {std::string(text), 0};
    }
  }
  for (std::size_t i = 0; i < k; ++i) {
    const std::string written = join(c, last[i].begin, last[i].end);
    if (asciiLower(written) != asciiLower(words[i]) && !AppNameTermCorrection::isCloseSpelling(written, words[i]))
      return {std::string(text), 0};
  }
  std::string replacement;
  for (std::size_t i = 0; i < k; ++i) replacement += (i == 0 ? "" : " ") + words[i];
  if (join(c, last.front().begin, last.back().end) == replacement) return {std::string(text), 0};
  return {join(c, 0, last.front().begin) + replacement + join(c, last.back().end, c.size()), 1};
}

}  // namespace

std::optional<std::string> AppNameTermCorrection::singleCorrectionTerm(const std::vector<std::string>& hotwords) {
  std::optional<std::string> candidate;
  for (const auto& hotword : hotwords) {
    const std::string term = trimmed(hotword);
    const std::size_t length = characterCount(term);
    if (length < 3 || length > 32 || !isAsciiLetterWords(term)) continue;
    if (!candidate) {
      candidate = term;
    } else if (asciiLower(*candidate) != asciiLower(term)) {
      return std::nullopt;
    }
  }
  return candidate;
}

std::string AppNameTermCorrection::consonantSkeleton(std::string_view word) {
  std::string out;
  for (std::string_view c : characters(word)) {
    if (!isAsciiLetterCharacter(c)) continue;
    const char ch = c[0];
    if (ch == 'a' || ch == 'e' || ch == 'i' || ch == 'o' || ch == 'u') continue;
    if (!out.empty() && out.back() == ch) continue;
    out.push_back(ch);
  }
  return out;
}

std::size_t AppNameTermCorrection::editDistance(std::string_view a, std::string_view b) {
  const Chars x = characters(a), y = characters(b);
  std::vector<std::size_t> previous(y.size() + 1), current(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[y.size()];
}

bool AppNameTermCorrection::isCloseSpelling(std::string_view written, std::string_view term) {
  const std::string a = lowercased(written), b = lowercased(term);
  if (a == b) return false;
  const Chars ca = characters(a), cb = characters(b);
  if (ca.empty() || cb.empty() || ca.front() != cb.front()) return false;
  const auto la = ca.size(), lb = cb.size();
  if ((la > lb ? la - lb : lb - la) > 2) return false;
  const std::string sa = consonantSkeleton(a), sb = consonantSkeleton(b);
  if (characterCount(sa) < 2 || characterCount(sb) < 2) return false;
  if (sa.front() != sb.front()) return false;
  return editDistance(dropTrailingSibilant(sa), dropTrailingSibilant(sb)) <= 1;
}

AppNameTermCorrection::Result AppNameTermCorrection::applyAppNameTermCorrection(
    std::string_view text, const std::vector<std::string>& hotwords) {
  const auto term = singleCorrectionTerm(hotwords);
  if (!term) return {std::string(text), 0};
  const Chars c = characters(text);
  if (!containsCJKIdeograph(text) || textContainsTerm(c, std::string(text), *term)) return {std::string(text), 0};
  const std::vector<std::string> words = splitWords(*term);
  if (words.size() >= 2) return correctMultiWordTerm(c, text, words);

  std::optional<Run> found;
  int candidates = 0;
  for (const Run& run : latinLetterRuns(c)) {
    const std::string w = join(c, run.begin, run.end);
    if (w == *term || w.empty() || !(w[0] >= 'A' && w[0] <= 'Z')) continue;
    if (!isFollowedByAppCue(c, run.end) || !isCloseSpelling(w, *term)) continue;
    ++candidates;
    found = run;
  }
  if (candidates != 1) return {std::string(text), 0};
  return {join(c, 0, found->begin) + *term + join(c, found->end, c.size()), 1};
}

}  // namespace parlix
