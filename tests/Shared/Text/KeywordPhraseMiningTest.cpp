#include <algorithm>

#include <gtest/gtest.h>

#include "Shared/Text/KeywordExtractor.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using KE = KeywordExtractor;

// A document whose segments are given word by word: words of a segment are joined by
// blanks, segments by ", ".
struct Doc {
  std::string text;
  std::vector<KE::Segment> segments;

  explicit Doc(const std::vector<std::vector<std::string>>& words) {
    for (const auto& segmentWords : words) {
      if (!text.empty()) text += ", ";
      KE::Segment segment;
      for (const auto& word : segmentWords) {
        if (!segment.empty()) text += ' ';
        segment.push_back({word, word, text.size(), text.size() + word.size()});
        text += word;
      }
      segments.push_back(std::move(segment));
    }
  }
};

std::vector<std::vector<std::string>> repeat(std::vector<std::string> words, int times) {
  return std::vector<std::vector<std::string>>(static_cast<std::size_t>(times), words);
}

std::vector<std::pair<std::string, double>> textsAndScores(const std::vector<HotWordItem>& items) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& item : items) out.emplace_back(item.text(), item.score());
  return out;
}

TEST(KeywordPhraseMiningTest, PhraseSeenOnceIsNoItem) {
  const Doc doc({{"alpha", "beta"}, {"gamma"}});
  EXPECT_TRUE(KE::phraseChannel(doc.text, doc.segments, "f", 50).items.empty());
}

TEST(KeywordPhraseMiningTest, PhrasesHaveAtMostFourTokens) {
  const Doc doc(repeat({"a1", "b1", "c1", "d1", "e1"}, 2));
  const auto result = KE::phraseChannel(doc.text, doc.segments, "f", 50);
  ASSERT_FALSE(result.items.empty());
  for (const auto& item : result.items) {
    EXPECT_LE(std::count(item.text().begin(), item.text().end(), ' '), 3) << item.text();
  }
  EXPECT_EQ(result.items.front().text(), "a1 b1 c1 d1");
}

TEST(KeywordPhraseMiningTest, PhraseInTheSameSurroundingsFourTimesIsDropped) {
  // Every part of the five words has a fixed neighbour on one side; the whole is too long.
  const Doc four(repeat({"w", "alpha", "beta", "gamma", "delta"}, 4));
  EXPECT_TRUE(KE::phraseChannel(four.text, four.segments, "f", 50).items.empty());
  // Three times there is no variety test.
  const Doc three(repeat({"w", "alpha", "beta", "gamma", "delta"}, 3));
  const auto items = textsAndScores(KE::phraseChannel(three.text, three.segments, "f", 50).items);
  EXPECT_NE(std::find(items.begin(), items.end(), std::pair<std::string, double>{"alpha beta gamma delta", 0.7}),
            items.end());
}

TEST(KeywordPhraseMiningTest, SegmentStartsAreDifferentLeftContexts) {
  const Doc doc({{"alpha", "beta", "y1"}, {"alpha", "beta", "y2"}, {"alpha", "beta", "y3"}, {"alpha", "beta", "y4"}});
  EXPECT_EQ(textsAndScores(KE::phraseChannel(doc.text, doc.segments, "f", 50).items),
            (std::vector<std::pair<std::string, double>>{{"alpha beta", 0.7}}));
}

TEST(KeywordPhraseMiningTest, LongerPhraseAbsorbsPartsOfNoHigherFrequency) {
  const Doc equal(repeat({"machine", "learning", "model"}, 3));
  EXPECT_EQ(textsAndScores(KE::phraseChannel(equal.text, equal.segments, "f", 50).items),
            (std::vector<std::pair<std::string, double>>{{"machine learning model", 0.7}}));

  auto words = repeat({"machine", "learning", "model"}, 3);
  words.push_back({"machine", "learning"});
  words.push_back({"machine", "learning"});
  const Doc more(words);
  EXPECT_EQ(textsAndScores(KE::phraseChannel(more.text, more.segments, "f", 50).items),
            (std::vector<std::pair<std::string, double>>{{"machine learning model", 0.7}, {"machine learning", 1.0}}));
}

TEST(KeywordPhraseMiningTest, DisplayTextJoinsTheWrittenWordsWithSingleBlanks) {
  std::string text = "Deep\n  Learning, Deep Learning";
  std::vector<KE::Segment> segments = {{{"Deep", "deep", 0, 4}, {"Learning", "learning", 7, 15}},
                                       {{"Deep", "deep", 17, 21}, {"Learning", "learning", 22, 30}}};
  const auto items = KE::phraseChannel(text, segments, "notes.md", 50).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text(), "Deep Learning");
  EXPECT_EQ(items[0].score(), 0.5);
  EXPECT_EQ(items[0].source(), HotWordSource::document("notes.md"));
}

TEST(KeywordPhraseMiningTest, ChannelLimitCapsSelectedPhrases) {
  std::vector<std::vector<std::string>> words;
  for (int i = 0; i < 80; ++i) {
    const std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
    words.push_back({a, b});
    words.push_back({a, b});
  }
  const Doc doc(words);
  EXPECT_EQ(KE::phraseChannel(doc.text, doc.segments, "f", 50).items.size(), 50u);
}

TEST(KeywordPhraseMiningTest, WordChannelSkipsCoveredPlacesAndKeepsLastSpelling) {
  auto words = repeat({"machine", "learning", "model"}, 3);
  words.push_back({"Model"});
  words.push_back({"MODEL"});
  words.push_back({"x"});
  words.push_back({"x"});  // one character: never counted
  words.push_back({"lone"});
  Doc doc(words);
  const auto phrases = KE::phraseChannel(doc.text, doc.segments, "f", 50);
  for (auto& segment : doc.segments) {
    for (auto& token : segment) token.normalized = UnicodeText::lowercased(token.text);
  }
  EXPECT_EQ(textsAndScores(KE::wordChannel(doc.segments, phrases.covered, "f", 50)),
            (std::vector<std::pair<std::string, double>>{{"MODEL", 0.5}}));
  // Without the phrase, every occurrence counts.
  EXPECT_EQ(textsAndScores(KE::wordChannel(doc.segments, {}, "f", 2)),
            (std::vector<std::pair<std::string, double>>{{"MODEL", 1.0}, {"learning", 0.7}}));
}

TEST(KeywordPhraseMiningTest, ScoreTiers) {
  const std::pair<int, double> kCases[] = {{1, 0.5}, {2, 0.5}, {3, 0.7}, {4, 0.7}, {5, 1.0}, {40, 1.0}};
  for (const auto& [count, score] : kCases) EXPECT_EQ(KE::scoreTier(count), score) << count;
}

}  // namespace
}  // namespace parlix
