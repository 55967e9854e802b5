// The statistical channels of keyword extraction: recurring phrases that hold together
// (association and context variety), and frequent words outside the chosen phrases.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include <unicode/utf8.h>

#include "Shared/Text/KeywordExtractor.h"
#include "Shared/Text/MemoryTermSanitizer.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr int kMaxPhraseTokens = 4;

double entropy(const std::map<std::string, int>& counts) {
  double total = 0;
  for (const auto& [context, count] : counts) total += count;
  if (total <= 0) return 0;
  double h = 0;
  for (const auto& [context, count] : counts) {
    const double p = count / total;
    h -= p * std::log2(p);
  }
  return h;
}

// The text from the first token's start to the last token's end, with every run of
// white space made one blank.
std::string displayText(std::string_view text, std::size_t begin, std::size_t end) {
  const std::string_view span = text.substr(begin, end - begin);
  std::string out;
  bool pendingSpace = false;
  for (int32_t i = 0, n = static_cast<int32_t>(span.size()); i < n;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(span.data(), i, n, c);
    if (c >= 0 && UnicodeText::isWhitespaceOrNewline(static_cast<char32_t>(c))) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out.append(span.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
  }
  return out;
}

// True when `inner` is a contiguous run of `outer`.
bool containsRun(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  return std::search(outer.begin(), outer.end(), inner.begin(), inner.end()) != outer.end();
}

}  // namespace

KeywordExtractor::PhraseChannelResult KeywordExtractor::phraseChannel(std::string_view text,
                                                                      const std::vector<Segment>& segments,
                                                                      const std::string& filename,
                                                                      int channelLimit) {
  std::unordered_map<std::string, int> wordCounts;
  int totalWords = 0;
  for (const auto& segment : segments) {
    for (const auto& token : segment) {
      ++wordCounts[token.normalized];
      ++totalWords;
    }
  }
  const double n = std::max(totalWords, 1);

  std::map<PhraseKey, PhraseStats> stats;
  int windowsOfLength[kMaxPhraseTokens + 1] = {};
  for (int s = 0; s < static_cast<int>(segments.size()); ++s) {
    const auto& segment = segments[static_cast<std::size_t>(s)];
    const int length = static_cast<int>(segment.size());
    if (length < 2) continue;
    for (int size = 2; size <= std::min(length, kMaxPhraseTokens); ++size) {
      for (int k = 0; k + size <= length; ++k) {
        PhraseKey key;
        for (int t = k; t < k + size; ++t) key.tokens.push_back(segment[static_cast<std::size_t>(t)].normalized);
        const std::string left = k > 0 ? segment[static_cast<std::size_t>(k - 1)].normalized
                                       : "<head:" + std::to_string(s) + ">";
        const std::string right = k + size < length ? segment[static_cast<std::size_t>(k + size)].normalized
                                                    : "<tail:" + std::to_string(s) + ">";
        auto [entry, isNew] = stats.try_emplace(std::move(key));
        if (isNew) {
          entry->second.displayText =
              displayText(text, segment[static_cast<std::size_t>(k)].begin, segment[static_cast<std::size_t>(k + size - 1)].end);
        }
        entry->second.occurrences.push_back({s, k, k + size});
        ++entry->second.leftContexts[left];
        ++entry->second.rightContexts[right];
        ++windowsOfLength[size];
      }
    }
  }

  std::vector<RankedPhrase> ranked;
  for (auto& [key, phrase] : stats) {
    const int f = static_cast<int>(phrase.occurrences.size());
    if (f < 2) continue;
    auto cleaned = MemoryTermSanitizer::sanitize(phrase.displayText, 2);
    if (!cleaned) continue;
    double chance = 1.0;
    for (const auto& word : key.tokens) chance = chance * wordCounts[word] / n;
    const double windows = windowsOfLength[key.tokens.size()];
    const double pmi = std::log2((f / windows) / chance);
    if (pmi < 1.0) continue;
    const double variety = std::min(entropy(phrase.leftContexts), entropy(phrase.rightContexts));
    if (f >= 4 && variety < 0.5) continue;
    const double rank = (pmi + static_cast<double>(4 * f)) + variety;
    ranked.push_back({key, std::move(*cleaned), phrase.occurrences, f, rank});
  }

  // Longer phrases first, so a phrase can absorb its parts of no higher frequency.
  std::vector<std::pair<std::string, RankedPhrase*>> order;
  for (auto& phrase : ranked) order.emplace_back(UnicodeText::nfc(phrase.displayText), &phrase);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const RankedPhrase& x = *a.second;
    const RankedPhrase& y = *b.second;
    if (x.key.tokens.size() != y.key.tokens.size()) return x.key.tokens.size() > y.key.tokens.size();
    if (x.frequency != y.frequency) return x.frequency > y.frequency;
    if (x.rank != y.rank) return x.rank > y.rank;
    return a.first < b.first;
  });

  std::vector<const RankedPhrase*> selected;
  for (const auto& [sortKey, candidate] : order) {
    if (static_cast<int>(selected.size()) >= channelLimit) break;
    const bool absorbed = std::any_of(selected.begin(), selected.end(), [&](const RankedPhrase* chosen) {
      return chosen->frequency >= candidate->frequency && containsRun(chosen->key.tokens, candidate->key.tokens);
    });
    if (!absorbed) selected.push_back(candidate);
  }

  PhraseChannelResult result;
  for (const RankedPhrase* phrase : selected) {
    for (const auto& occurrence : phrase->occurrences) {
      for (int offset = occurrence.begin; offset < occurrence.end; ++offset) {
        result.covered.insert({occurrence.segment, offset});
      }
    }
    result.items.push_back(documentItem(phrase->displayText, scoreTier(phrase->frequency), filename));
  }
  return result;
}

std::vector<HotWordItem> KeywordExtractor::wordChannel(const std::vector<Segment>& segments,
                                                       const TokenPositions& covered, const std::string& filename,
                                                       int channelLimit) {
  struct Word {
    int count = 0;
    std::string surface;
  };
  std::unordered_map<std::string, Word> words;
  for (int s = 0; s < static_cast<int>(segments.size()); ++s) {
    const auto& segment = segments[static_cast<std::size_t>(s)];
    for (int i = 0; i < static_cast<int>(segment.size()); ++i) {
      const auto& token = segment[static_cast<std::size_t>(i)];
      if (covered.count({s, i}) > 0 || UnicodeText::characterCount(token.normalized) < 2) continue;
      auto& word = words[token.normalized];
      ++word.count;
      word.surface = token.text;  // the last counted occurrence's spelling
    }
  }
  std::vector<std::pair<std::string, Word>> frequent;
  for (auto& [normalized, word] : words) {
    if (word.count >= 2) frequent.emplace_back(normalized, std::move(word));
  }
  std::sort(frequent.begin(), frequent.end(), [](const auto& a, const auto& b) {
    return a.second.count != b.second.count ? a.second.count > b.second.count : a.first < b.first;
  });
  if (static_cast<int>(frequent.size()) > channelLimit) frequent.resize(static_cast<std::size_t>(std::max(channelLimit, 0)));

  std::vector<HotWordItem> items;
  for (const auto& [normalized, word] : frequent) {
    auto cleaned = MemoryTermSanitizer::sanitize(word.surface.empty() ? normalized : word.surface, 2);
    if (cleaned) items.push_back(documentItem(std::move(*cleaned), scoreTier(word.count), filename));
  }
  return items;
}

}  // namespace parlix
