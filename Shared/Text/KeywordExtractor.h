// Turns the plain text of one user document into vocabulary items: names, recurring
// phrases, frequent words and technical tokens.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Shared/Text/HotWordItem.h"

namespace parlix {

// Created once by the document vocabulary import and reused. extract() runs one call at
// a time (the others wait); any thread. It is CPU work proportional to the text: run it
// off latency-sensitive queues (offload()).
class KeywordExtractor {
 public:
  // One content word of the text.
  struct PhraseToken {
    std::string text;        // exactly as written
    std::string normalized;  // trimmed, lower-cased, NFC
    std::size_t begin = 0, end = 0;  // byte range in the text
  };
  // Content words that stood next to each other, separated at most by white space.
  using Segment = std::vector<PhraseToken>;

  struct TokenPosition {
    int segment = 0, offset = 0;
    bool operator==(const TokenPosition&) const = default;
    struct Hash {
      std::size_t operator()(const TokenPosition& p) const noexcept {
        return std::hash<long long>()((static_cast<long long>(p.segment) << 32) ^ p.offset);
      }
    };
  };
  using TokenPositions = std::unordered_set<TokenPosition, TokenPosition::Hash>;

  struct PhraseOccurrence {
    int segment = 0;
    int begin = 0, end = 0;  // token indices [begin, end) within the segment
  };
  struct PhraseKey {
    std::vector<std::string> tokens;  // normalized forms in order
    bool operator==(const PhraseKey&) const = default;
    bool operator<(const PhraseKey& other) const { return tokens < other.tokens; }
  };
  struct PhraseStats {
    std::string displayText;
    std::vector<PhraseOccurrence> occurrences;
    std::map<std::string, int> leftContexts;
    std::map<std::string, int> rightContexts;
  };
  struct RankedPhrase {
    PhraseKey key;
    std::string displayText;
    std::vector<PhraseOccurrence> occurrences;
    int frequency = 0;
    double rank = 0;
  };
  struct PhraseChannelResult {
    std::vector<HotWordItem> items;
    TokenPositions covered;
  };

  // A code that is absent, empty or "und" means: detect the language of each text.
  explicit KeywordExtractor(std::optional<std::string> languageCode = std::nullopt);

  // Never fails; empty for an empty text (which leaves the fields below unchanged).
  std::vector<HotWordItem> extract(std::string_view text, const std::string& filename);

  const std::optional<std::string>& explicitLanguage() const { return explicitLanguage_; }
  // What the most recent extraction used.
  std::optional<std::string> language() const;
  const std::unordered_set<std::string>& stopWords() const;
  int channelLimit() const;

  // The channels, each a pure function of its inputs.
  static std::vector<HotWordItem> entityChannel(std::string_view text, const std::optional<std::string>& language,
                                                const std::string& filename);
  static std::vector<Segment> segments(std::string_view text, const std::optional<std::string>& language,
                                       const std::unordered_set<std::string>& stopWords);
  static int channelLimitFor(std::size_t tokenCount);
  static PhraseChannelResult phraseChannel(std::string_view text, const std::vector<Segment>& segments,
                                           const std::string& filename, int channelLimit);
  static std::vector<HotWordItem> wordChannel(const std::vector<Segment>& segments, const TokenPositions& covered,
                                              const std::string& filename, int channelLimit);
  static std::vector<HotWordItem> technicalChannel(std::string_view text,
                                                   const std::unordered_set<std::string>& stopWords,
                                                   const std::string& filename);
  // 3 for dotted names, underscores and camel case; 2 for acronyms and letter-digit
  // mixes; 1 for Latin mixed with other letters; nullopt otherwise.
  static std::optional<int> technicalPriority(std::string_view token);
  // 0.5 for a count up to 2, 0.7 for 3 or 4, 1.0 from 5.
  static double scoreTier(int count);

 private:
  // A fresh item naming the document as its source.
  static HotWordItem documentItem(std::string text, double score, const std::string& filename);

  mutable std::mutex mutex_;
  const std::optional<std::string> explicitLanguage_;
  std::optional<std::string> language_;
  const std::unordered_set<std::string>* stopWords_;
  int channelLimit_ = 50;
};

}  // namespace parlix
