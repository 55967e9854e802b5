// Folding, tokens and containment of memory terms, and the feedback aggregation.
#include <gtest/gtest.h>

#include "Shared/MemoryLearning/MemoryFeedbackAggregator.h"
#include "Shared/MemoryLearning/MemoryTermMatcher.h"

namespace parlix {
namespace {

using Matcher = MemoryTermMatcher;

bool found(const char* term, const char* text) {
  const auto needle = Matcher::Needle::make(term);
  return needle && Matcher::contains(*needle, Matcher::Document(text));
}

TEST(MemoryTermMatcherTest, FoldingNormalisesWidthAndCaseOnly) {
  EXPECT_EQ(Matcher::fold("ＡＰＩ"), "api");
  EXPECT_EQ(Matcher::fold("Straße"), "straße");
  EXPECT_EQ(Matcher::fold(" Kubernetes "), " kubernetes ");
  EXPECT_EQ(Matcher::fold("ab\u200Fc"), "abc");
  EXPECT_EQ(Matcher::fold("a\u200Bb"), "a\u200Bb");
}

TEST(MemoryTermMatcherTest, NeedlesNeedTwoCharactersAndCjkTermsNeedTokens) {
  EXPECT_FALSE(Matcher::Needle::make("C"));
  EXPECT_FALSE(Matcher::Needle::make("我"));
  EXPECT_FALSE(Matcher::Needle::make("AI")->usesTokenUnits);
  EXPECT_EQ(Matcher::Needle::make("  ")->folded, "  ");
  const auto chinese = Matcher::Needle::make("机器学习");
  ASSERT_TRUE(chinese);
  EXPECT_TRUE(chinese->usesTokenUnits);
  // ICU's dictionary splits this term in two (a platform word tokenizer may keep it whole).
  EXPECT_EQ(chinese->tokens, (std::vector<std::string>{"机器", "学习"}));
}

TEST(MemoryTermMatcherTest, LatinTermsMatchOnlyWholeWords) {
  const struct {
    const char* term;
    const char* text;
    bool found;
  } kCases[] = {
      {"api", "the api.", true},        {"api", "use API-key", true},  {"api", "用api调用", true},
      {"api", "api", true},             {"api", "rapid", false},       {"api", "apis", false},
      {"api", "api_key", false},        {"api", "api2", false},        {"x++", "use x++.", true},
      {"x++", "x++1", false},           {"aa", "aaa b aa", true},      {"api", "", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(found(c.term, c.text), c.found) << c.term << " in " << c.text;
}

TEST(MemoryTermMatcherTest, CjkTermsMatchRunsOfTokens) {
  EXPECT_TRUE(found("机器学习", "我们在学习机器学习"));
  const auto needle = *Matcher::Needle::make("机器学习");
  EXPECT_FALSE(Matcher::contains(needle, Matcher::Document("机器学习", {"机器学习"})));
  EXPECT_FALSE(Matcher::contains(needle, Matcher::Document("机器", {"机器"})));
}

PersonalContextEntry feedbackEntry(double confidence, int64_t rejects = 0) {
  PersonalContextEntry e;
  e.id = Uuid::random();
  e.confidence = confidence;
  e.rejects = rejects;
  return e;
}

MemoryFeedbackEvent event(MemoryFeedbackOutcome outcome, std::vector<Uuid> ids, double at) {
  MemoryFeedbackEvent e;
  e.id = Uuid::random();
  e.outcome = outcome;
  e.attribution.entryIds = std::move(ids);
  e.occurredAt = dateFromSecondsSince1970(at);
  return e;
}

TEST(MemoryTermMatcherTest, FeedbackMovesConfidenceUsesAndRejects) {
  using O = MemoryFeedbackOutcome;
  const auto& rules = MemoryFeedbackAggregationRules::defaults();
  const struct {
    O outcome;
    double confidence;
    int64_t rejects;
    double expectedConfidence;
    int64_t expectedRejects;
    int64_t expectedUses;
  } kCases[] = {
      {O::accepted, 0.95, 0, 1.0, 0, 1}, {O::accepted, 0.5, 3, 0.58, 2, 1}, {O::dismissed, 0.01, 3, 0.0, 4, 0},
      {O::edited, 0.5, 0, 0.4975, 0, 0}, {O::correction, 0.2, 0, 0.28, 0, 1},
  };
  for (const auto& c : kCases) {
    const auto e = feedbackEntry(c.confidence, c.rejects);
    const auto result = MemoryFeedbackAggregator::aggregate({e}, {event(c.outcome, {e.id}, 100)}, rules);
    const auto& after = result.entriesById.at(e.id);
    EXPECT_NEAR(after.confidence, c.expectedConfidence, 1e-12);
    EXPECT_EQ(after.rejects, c.expectedRejects);
    EXPECT_EQ(after.useCount, c.expectedUses);
  }
}

TEST(MemoryTermMatcherTest, FeedbackIsAppliedInTimeOrderAndCounted) {
  auto e = feedbackEntry(0.95);
  e.lastUsedAt = dateFromSecondsSince1970(500);
  const auto other = feedbackEntry(0.5);
  const std::vector<MemoryFeedbackEvent> events{
      event(MemoryFeedbackOutcome::edited, {e.id}, 200), event(MemoryFeedbackOutcome::accepted, {e.id}, 100),
      event(MemoryFeedbackOutcome::accepted, {}, 50), event(MemoryFeedbackOutcome::dismissed, {Uuid::random()}, 60),
      event(MemoryFeedbackOutcome::accepted, {other.id, Uuid::random()}, 70)};
  const auto result = MemoryFeedbackAggregator::aggregate({e, other}, events, MemoryFeedbackAggregationRules::defaults());
  EXPECT_NEAR(result.entriesById.at(e.id).confidence, 0.995, 1e-12);  // accepted first, then edited
  EXPECT_EQ(result.entriesById.at(e.id).lastUsedAt, dateFromSecondsSince1970(500));
  EXPECT_EQ(result.entriesById.at(e.id).updatedAt, dateFromSecondsSince1970(200));
  EXPECT_EQ(result.summary.appliedEvents, 3);
  EXPECT_EQ(result.summary.unattributedEvents, 1);
  EXPECT_EQ(result.summary.missingEntryAttributions, 2);
  EXPECT_EQ(result.summary.countsByBucket.size(), 3u);

  const auto rules = MemoryFeedbackAggregationRules::make(0.08, -0.03, 1.5, -1, 1);
  EXPECT_EQ(rules.decayOnlyConfidenceMultiplier, 1.0);
  EXPECT_EQ(rules.positiveRejectRecovery, 0);
  EXPECT_EQ(MemoryFeedbackAggregationRules::make(0, 0, -0.2, 0, 0).decayOnlyConfidenceMultiplier, 0.0);
}

}  // namespace
}  // namespace parlix
