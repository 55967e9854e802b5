// Edit clusters, candidate pairs and the learnable-edit test.
#include "Shared/Records/CorrectionExtractor.h"

#include <algorithm>
#include <set>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isWordText(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isWordByte); }

std::string_view trailingWordRun(std::string_view text) {
  std::size_t begin = text.size();
  while (begin > 0 && isWordByte(text[begin - 1])) --begin;
  return text.substr(begin);
}

std::string_view leadingWordRun(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && isWordByte(text[end])) ++end;
  return text.substr(0, end);
}

bool isFormTrimmed(char32_t c) {
  static constexpr std::u32string_view kMarks = U"。！？；，、.!?;";
  return UnicodeText::isWhitespaceOrNewline(c) || kMarks.find(c) != std::u32string_view::npos;
}

std::string trimForm(std::string_view text) {
  std::u32string scalars = UnicodeText::scalars(text);
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && isFormTrimmed(scalars[begin])) ++begin;
  while (end > begin && isFormTrimmed(scalars[end - 1])) --end;
  return UnicodeText::utf8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::size_t wordCount(std::string_view text) {
  std::size_t count = 0;
  bool inWord = false;
  for (char32_t c : UnicodeText::scalars(text)) {
    const bool space = UnicodeText::isWhitespaceOrNewline(c);
    if (!space && !inWord) ++count;
    inWord = !space;
  }
  return count;
}

bool isHan(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

bool hasAsciiLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool hasHan(std::string_view text) {
  const auto scalars = UnicodeText::scalars(text);
  return std::any_of(scalars.begin(), scalars.end(), isHan);
}

}  // namespace

std::vector<CorrectionExtractor::EditCluster> CorrectionExtractor::editClusters(const std::vector<DiffRun>& runs) {
  std::vector<EditCluster> clusters;
  std::string before;
  std::size_t i = 0;
  while (i < runs.size()) {
    if (runs[i].kind == DiffRun::Kind::equal) {
      before = runs[i].text;
      ++i;
      continue;
    }
    EditCluster cluster{before, {}, {}, {}};
    while (i < runs.size()) {
      const DiffRun& run = runs[i];
      if (run.kind == DiffRun::Kind::delete_) {
        cluster.removed += run.text;
      } else if (run.kind == DiffRun::Kind::insert) {
        cluster.inserted += run.text;
      } else if (isWordText(run.text) && i + 1 < runs.size() && runs[i + 1].kind != DiffRun::Kind::equal) {
        cluster.removed += run.text;
        cluster.inserted += run.text;
      } else {
        cluster.after = run.text;
        break;  // the closing equal run is read again as the next cluster's `before`
      }
      ++i;
    }
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

bool CorrectionExtractor::isPlausibleLengthRatio(std::string_view wrong, std::string_view correct) {
  const auto a = UnicodeText::characterCount(wrong);
  const auto b = UnicodeText::characterCount(correct);
  const auto smaller = std::min(a, b), larger = std::max(a, b);
  if (smaller == 0) return false;
  const bool crossScript = 2 * smaller >= larger;
  const bool sameScript = 3 * smaller >= 2 * larger;
  const bool wrongL = hasAsciiLetter(wrong), wrongH = hasHan(wrong);
  const bool correctL = hasAsciiLetter(correct), correctH = hasHan(correct);
  if (!wrongL) {
    if (correctL && correctH) return false;
    if (wrongH && correctL && !correctH) return crossScript;
    return sameScript;
  }
  if (correctL) {
    if (wrongH != correctH) return false;
    return sameScript;
  }
  if (wrongH) return false;
  if (correctH) return crossScript;
  return sameScript;
}

std::optional<CorrectionExtractor::CorrectionPair> CorrectionExtractor::candidatePair(const EditCluster& cluster,
                                                                                      int64_t minFormLength,
                                                                                      int64_t maxFormLength) {
  std::string removed = cluster.removed;
  std::string inserted = cluster.inserted;
  if ((!removed.empty() && isWordByte(removed.front())) || (!inserted.empty() && isWordByte(inserted.front()))) {
    const std::string prefix(trailingWordRun(cluster.before));
    removed = prefix + removed;
    inserted = prefix + inserted;
  }
  if ((!removed.empty() && isWordByte(removed.back())) || (!inserted.empty() && isWordByte(inserted.back()))) {
    const std::string_view suffix = leadingWordRun(cluster.after);
    removed += suffix;
    inserted += suffix;
  }
  std::string wrong = trimForm(removed);
  std::string correct = trimForm(inserted);
  if (wrong.empty() || correct.empty()) return std::nullopt;
  if (wordCount(wrong) != wordCount(correct)) return std::nullopt;
  for (const std::string& form : {wrong, correct}) {
    const auto count = static_cast<int64_t>(UnicodeText::characterCount(form));
    if (count < minFormLength || count > maxFormLength) return std::nullopt;
  }
  if (UnicodeText::caseInsensitiveKey(wrong) == UnicodeText::caseInsensitiveKey(correct)) return std::nullopt;
  if (!isPlausibleLengthRatio(wrong, correct)) return std::nullopt;
  return CorrectionPair{std::move(wrong), std::move(correct)};
}

bool CorrectionExtractor::isLearnableEdit(const std::vector<DiffRun>& diffRuns, int64_t minFormLength,
                                          int64_t maxFormLength, int64_t maxEditClusters, int64_t maxDistinctPairs) {
  for (const auto& run : diffRuns) {
    if (run.text.empty()) return false;
  }
  const auto clusters = editClusters(diffRuns);
  if (clusters.empty() || static_cast<int64_t>(clusters.size()) > maxEditClusters) return false;
  std::set<std::string> keys;
  for (const auto& cluster : clusters) {
    const auto pair = candidatePair(cluster, minFormLength, maxFormLength);
    if (!pair) return false;
    keys.insert(UnicodeText::canonicalKey(UnicodeText::lowercased(pair->wrong) + "→" +
                                          UnicodeText::lowercased(pair->correct)));
  }
  return static_cast<int64_t>(keys.size()) <= maxDistinctPairs;
}

}  // namespace parlix
