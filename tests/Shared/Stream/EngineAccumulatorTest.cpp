// Segments, overlap and joining of the engine event accumulator.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Shared/Stream/EngineAccumulator.h"

namespace parlix {
namespace {

EngineEvent finalEvent(std::string text, std::optional<int64_t> startMs = std::nullopt,
                       std::optional<int64_t> durationMs = std::nullopt) {
  return EngineEvent{std::move(text), true, std::nullopt, startMs, durationMs};
}
EngineEvent partial(std::string text) { return EngineEvent{std::move(text), false, std::nullopt, {}, {}}; }

TEST(EngineAccumulatorTest, RingKeepsTheLatestEvents) {
  EngineAccumulator three(3);
  for (int i = 0; i < 5; ++i) three.ingest(partial(std::to_string(i)));
  ASSERT_EQ(three.ringEvents().size(), 3u);
  EXPECT_EQ(three.ringEvents().front().text, "2");

  EngineAccumulator none(0);
  none.ingest(EngineEvent{"x", true, true, {}, {}});
  EXPECT_TRUE(none.ringEvents().empty());
  EXPECT_FALSE(none.hasUtteranceFinal());
  EngineAccumulator one(1);
  one.ingest(EngineEvent{"x", true, true, {}, {}});
  EXPECT_TRUE(one.hasUtteranceFinal());
}

TEST(EngineAccumulatorTest, TimedFinalsReviseOrCommitBySpan) {
  EngineAccumulator acc(10);
  acc.ingest(finalEvent("hello", 0, 500));
  acc.ingest(finalEvent("hello world", 0, 900));
  EXPECT_TRUE(acc.completedUtterances().empty());
  EXPECT_EQ(acc.finalText(), "hello world");
  acc.ingest(finalEvent("next", 1000, 300));
  EXPECT_EQ(acc.completedUtterances(), std::vector<std::string>{"hello world"});
  EXPECT_EQ(acc.finalText(), "hello world next");
  // Ending more than 100 ms before the buffer starts is a separate stretch too.
  acc.ingest(finalEvent("before", 700, 150));
  EXPECT_EQ(acc.completedUtterances().back(), "next");
}

TEST(EngineAccumulatorTest, UntimedFinalsReviseWhenOneBeginsWithTheOther) {
  EngineAccumulator acc(10);
  acc.ingest(finalEvent("hel"));
  acc.ingest(finalEvent("hello"));
  acc.ingest(finalEvent(" hell "));  // a prefix of the buffered text: still the same segment
  EXPECT_TRUE(acc.completedUtterances().empty());
  acc.ingest(finalEvent("bye"));
  EXPECT_EQ(acc.completedUtterances(), std::vector<std::string>{" hell "});
  EXPECT_EQ(acc.finalText(), " hell bye");
}

TEST(EngineAccumulatorTest, OverlappingCommitReplacesTheLastSegment) {
  EngineAccumulator acc(10);
  acc.ingest(finalEvent("first", 0, 900));
  acc.finalizeCurrent(false);
  acc.ingest(finalEvent("second", 800, 400));
  acc.finalizeCurrent(false);
  EXPECT_EQ(acc.completedUtterances(), std::vector<std::string>{"second"});
  acc.ingest(finalEvent("third", 1200, 100));  // starts exactly at the end: apart
  acc.finalizeCurrent(false);
  EXPECT_EQ(acc.completedUtterances(), (std::vector<std::string>{"second", "third"}));
  ASSERT_EQ(acc.completedSegments().size(), 2u);
  EXPECT_EQ(acc.completedSegments()[0], (EngineAccumulator::CompletedSegment{"second", 800, 400}));
}

TEST(EngineAccumulatorTest, TimesThatOverflowCountAsUntimed) {
  EngineAccumulator acc(10);
  acc.ingest(finalEvent("alpha", INT64_MAX - 10, 100));
  acc.ingest(finalEvent("alphabet", INT64_MAX - 5, INT64_MAX));  // prefix rule: same segment
  EXPECT_TRUE(acc.completedUtterances().empty());
  acc.ingest(finalEvent("gamma", INT64_MIN, 10));
  acc.finalizeCurrent(false);
  EXPECT_EQ(acc.completedUtterances(), (std::vector<std::string>{"alphabet", "gamma"}));
}

TEST(EngineAccumulatorTest, JoinsAfterPunctuationDirectlyAndOtherwiseWithABlank) {
  const struct {
    std::vector<std::string_view> pieces;
    const char* joined;
  } kCases[] = {
      {{"Hello.", "World"}, "Hello.World"},
      {{"Hello", "World"}, "Hello World"},
      {{"你好", "世界"}, "你好 世界"},
      {{"你好，", "世界"}, "你好，世界"},
      {{"a ", "b"}, "a b"},
      {{"", "  ", "a", "\n", "b"}, "a b"},
      {{" a", "b "}, " a b "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(EngineAccumulator::join(c.pieces), c.joined);
  }
}

TEST(EngineAccumulatorTest, InterimAndFinalityFlags) {
  EngineAccumulator acc(10);
  EXPECT_FALSE(acc.isAllFinal());
  acc.ingest(partial("I think"));
  EXPECT_FALSE(acc.isAllFinal());
  EXPECT_EQ(acc.displayText(), "I think");
  EXPECT_EQ(acc.finalText(), "");
  acc.ingest(finalEvent("I think so"));
  EXPECT_TRUE(acc.isAllFinal());
  acc.ingest(partial("and"));
  EXPECT_EQ(acc.displayText(), "I think so and");
  EXPECT_FALSE(acc.isAllFinal());
}

TEST(EngineAccumulatorTest, FinalizingWithTheLongestTextKeepsTheFullestHypothesis) {
  EngineAccumulator acc(10);
  acc.ingest(partial("I think we"));
  acc.ingest(finalEvent("I think"));
  acc.finalizeCurrent(true);
  EXPECT_EQ(acc.completedUtterances(), std::vector<std::string>{"I think we"});
  EXPECT_EQ(acc.displayText(), "I think we");

  EngineAccumulator buffered(10);
  buffered.ingest(partial("I think we"));
  buffered.ingest(finalEvent("I think"));
  buffered.finalizeCurrent(false);
  EXPECT_EQ(buffered.completedUtterances(), std::vector<std::string>{"I think"});
}

TEST(EngineAccumulatorTest, UtteranceFinalEventClosesTheSegment) {
  EngineAccumulator acc(10);
  acc.ingest(finalEvent("one"));
  acc.ingest(EngineEvent{"one two", true, true, {}, {}});
  EXPECT_EQ(acc.completedUtterances(), std::vector<std::string>{"one two"});
  acc.ingest(partial("three"));
  acc.ingest(EngineEvent{"", false, true, {}, {}});  // closes with nothing buffered
  EXPECT_EQ(acc.displayText(), "one two");
  EXPECT_TRUE(acc.hasUtteranceFinal());
}

}  // namespace
}  // namespace parlix
