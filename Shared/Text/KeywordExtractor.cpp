// Keyword extraction: language and stop words, content-word segments, the name channel,
// the technical-token channel and the merge of all channels.
#include "Shared/Text/KeywordExtractor.h"

#include <algorithm>
#include <unordered_map>

#include <unicode/utf8.h>

#include "Shared/Text/LanguageDetector.h"
#include "Shared/Text/MemoryTermSanitizer.h"
#include "Shared/Text/StopWords.h"
#include "Shared/Text/UnicodeText.h"
#include "Shared/Text/WordTagger.h"

namespace parlix {

namespace {

constexpr std::size_t kMaxTechnicalTokenLength = 20;
constexpr std::size_t kTechnicalTokenCap = 60;

bool isContentWord(WordTagger::LexicalClass c) {
  using LC = WordTagger::LexicalClass;
  return c == LC::noun || c == LC::verb || c == LC::adjective || c == LC::adverb || c == LC::otherWord;
}

bool isTechnicalDelimiter(char32_t c) {
  if (c == U'.' || c == U'_' || c == U'-') return false;
  return UnicodeText::isWhitespaceOrNewline(c) || UnicodeText::isPunctuation(c) || UnicodeText::isSymbol(c);
}

bool isAsciiLetter(std::string_view character) {
  return character.size() == 1 && ((character[0] >= 'a' && character[0] <= 'z') || (character[0] >= 'A' && character[0] <= 'Z'));
}

}  // namespace

KeywordExtractor::KeywordExtractor(std::optional<std::string> languageCode)
    : explicitLanguage_(languageCode && !languageCode->empty() && *languageCode != "und" ? std::move(languageCode)
                                                                                         : std::nullopt),
      stopWords_(&StopWords::forLanguage(std::nullopt)) {}

std::optional<std::string> KeywordExtractor::language() const {
  std::lock_guard lock(mutex_);
  return language_;
}

const std::unordered_set<std::string>& KeywordExtractor::stopWords() const {
  std::lock_guard lock(mutex_);
  return *stopWords_;
}

int KeywordExtractor::channelLimit() const {
  std::lock_guard lock(mutex_);
  return channelLimit_;
}

std::vector<HotWordItem> KeywordExtractor::extract(std::string_view text, const std::string& filename) {
  if (text.empty()) return {};
  std::lock_guard lock(mutex_);
  language_ = explicitLanguage_ ? explicitLanguage_ : LanguageDetector::dominantLanguage(text);
  stopWords_ = &StopWords::forLanguage(language_);

  auto entities = entityChannel(text, language_, filename);
  const auto contentSegments = segments(text, language_, *stopWords_);
  std::size_t tokenCount = 0;
  for (const auto& s : contentSegments) tokenCount += s.size();
  channelLimit_ = channelLimitFor(tokenCount);
  auto phrases = phraseChannel(text, contentSegments, filename, channelLimit_);
  auto words = wordChannel(contentSegments, phrases.covered, filename, channelLimit_);
  auto technical = technicalChannel(text, *stopWords_, filename);

  // The first item of a text wins, whatever its channel; then the automatic-term gate.
  std::vector<HotWordItem> merged;
  std::unordered_set<std::string> seen;
  for (auto* channel : {&entities, &phrases.items, &words, &technical}) {
    for (auto& item : *channel) {
      if (!seen.insert(UnicodeText::caseInsensitiveKey(item.text())).second) continue;
      if (!MemoryTermSanitizer::automaticTerm(item.text())) continue;
      merged.push_back(std::move(item));
    }
  }
  return merged;
}

std::vector<HotWordItem> KeywordExtractor::entityChannel(std::string_view text,
                                                         const std::optional<std::string>& language,
                                                         const std::string& filename) {
  struct Count {
    std::string name;
    int count = 0;
  };
  std::unordered_map<std::string, Count> counts;  // keyed by the NFC form
  for (const auto& name : WordTagger::names(text, language)) {
    auto cleaned = MemoryTermSanitizer::sanitize(text.substr(name.begin, name.end - name.begin), 2);
    if (!cleaned) continue;
    std::string key = UnicodeText::nfc(*cleaned);
    auto& entry = counts[key];
    entry.name = key;
    ++entry.count;
  }
  std::vector<Count> ordered;
  for (auto& [key, entry] : counts) ordered.push_back(std::move(entry));
  std::sort(ordered.begin(), ordered.end(), [](const Count& a, const Count& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  std::vector<HotWordItem> items;
  for (auto& entry : ordered) items.push_back(documentItem(std::move(entry.name), 1.0, filename));
  return items;
}

std::vector<KeywordExtractor::Segment> KeywordExtractor::segments(std::string_view text,
                                                                  const std::optional<std::string>& language,
                                                                  const std::unordered_set<std::string>& stopWords) {
  std::vector<Segment> result;
  Segment current;
  const auto close = [&] {
    if (!current.empty()) result.push_back(std::move(current));
    current.clear();
  };
  for (const auto& token : WordTagger::lexicalClasses(text, language)) {
    if (token.lexicalClass == WordTagger::LexicalClass::whitespace) continue;
    if (!isContentWord(token.lexicalClass)) {
      close();
      continue;
    }
    const std::string_view word = text.substr(token.begin, token.end - token.begin);
    std::string normalized = UnicodeText::nfc(UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(word)));
    const auto characters = UnicodeText::characters(normalized);
    const bool allNumbers =
        std::all_of(characters.begin(), characters.end(), [](auto c) { return UnicodeText::isNumber(c); });
    if (normalized.empty() || stopWords.count(normalized) > 0 || allNumbers ||
        !MemoryTermSanitizer::sanitize(normalized, 1)) {
      close();
      continue;
    }
    current.push_back({std::string(word), std::move(normalized), token.begin, token.end});
  }
  close();
  return result;
}

int KeywordExtractor::channelLimitFor(std::size_t tokenCount) {
  if (tokenCount < 1250) return 50;
  return static_cast<int>(std::min<std::size_t>(tokenCount / 25, 200));
}

std::optional<int> KeywordExtractor::technicalPriority(std::string_view token) {
  const auto characters = UnicodeText::characters(token);
  if (std::none_of(characters.begin(), characters.end(), [](auto c) { return UnicodeText::isLetter(c); })) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (characters[i] == ".") {
      if (i != 0 && i + 1 != characters.size()) return 3;
      break;
    }
  }
  if (token.find('_') != std::string_view::npos) return 3;
  for (std::size_t i = 0; i + 1 < characters.size(); ++i) {
    if (UnicodeText::isLowercase(characters[i]) && UnicodeText::isUppercase(characters[i + 1])) return 3;
  }
  if (characters.size() >= 2 && characters.size() <= 6 &&
      std::all_of(characters.begin(), characters.end(), [](auto c) { return UnicodeText::isUppercase(c); })) {
    return 2;
  }
  if (std::any_of(characters.begin(), characters.end(), isAsciiLetter)) {
    if (UnicodeText::isLetter(characters[0]) &&
        std::any_of(characters.begin(), characters.end(), [](auto c) { return UnicodeText::isNumber(c); })) {
      return 2;
    }
    if (std::any_of(characters.begin(), characters.end(),
                    [](auto c) { return UnicodeText::isLetter(c) && !isAsciiLetter(c); })) {
      return 1;
    }
  }
  return std::nullopt;
}

std::vector<HotWordItem> KeywordExtractor::technicalChannel(std::string_view text,
                                                            const std::unordered_set<std::string>& stopWords,
                                                            const std::string& filename) {
  struct Candidate {
    std::string token;
    int priority;
    std::size_t length;
  };
  std::unordered_map<std::string, Candidate> candidates;  // keyed by the NFC form
  const auto consider = [&](std::string_view piece) {
    auto cleaned = MemoryTermSanitizer::sanitize(piece, 2);
    if (!cleaned) return;
    const std::size_t length = UnicodeText::characterCount(*cleaned);
    if (length > kMaxTechnicalTokenLength || stopWords.count(UnicodeText::nfc(UnicodeText::lowercased(*cleaned))) > 0) {
      return;
    }
    const auto priority = technicalPriority(*cleaned);
    if (!priority) return;
    std::string key = UnicodeText::nfc(*cleaned);
    candidates.try_emplace(key, Candidate{key, *priority, length});
  };
  std::size_t start = 0;
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    const auto at = static_cast<std::size_t>(i);
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c >= 0 && isTechnicalDelimiter(static_cast<char32_t>(c))) {
      consider(text.substr(start, at - start));
      start = static_cast<std::size_t>(i);
    }
  }
  consider(text.substr(std::min(start, text.size())));

  std::vector<Candidate> ordered;
  for (auto& [key, candidate] : candidates) ordered.push_back(std::move(candidate));
  std::sort(ordered.begin(), ordered.end(), [](const Candidate& a, const Candidate& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.length != b.length) return a.length > b.length;
    return a.token < b.token;
  });
  if (ordered.size() > kTechnicalTokenCap) ordered.resize(kTechnicalTokenCap);
  std::vector<HotWordItem> items;
  for (auto& candidate : ordered) items.push_back(documentItem(std::move(candidate.token), 0.5, filename));
  return items;
}

HotWordItem KeywordExtractor::documentItem(std::string text, double score, const std::string& filename) {
  return HotWordItem(Uuid::random(), std::move(text), score, HotWordSource::document(filename),
                     HotWordItem::Clock::now());
}

double KeywordExtractor::scoreTier(int count) {
  if (count <= 2) return 0.5;
  return count <= 4 ? 0.7 : 1.0;
}

}  // namespace parlix
