// Final and interim texts of the token timeline.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Stream/TokenTimelineAccumulator.h"

namespace parlix {
namespace {

using Token = TokenTimelineAccumulator::Token;
using Output = TokenTimelineAccumulator::Output;

Token fin(std::string text, std::optional<int64_t> endMs = std::nullopt, std::optional<int64_t> startMs = std::nullopt) {
  return Token{std::move(text), true, startMs, endMs};
}
Token interim(std::string text) { return Token{std::move(text), false, std::nullopt, std::nullopt}; }

std::string finalTextAfter(TokenTimelineAccumulator& timeline, const std::vector<Token>& tokens) {
  const auto out = timeline.apply(tokens, std::nullopt, false);
  return out ? out->finalText : "<no output>";
}

TEST(TokenTimelineAccumulatorTest, UntimedPiecesReplaceAndTimedPiecesAppend) {
  TokenTimelineAccumulator untimed;
  EXPECT_EQ(finalTextAfter(untimed, {fin("Hel")}), "Hel");
  EXPECT_EQ(finalTextAfter(untimed, {fin("lo")}), "lo");

  TokenTimelineAccumulator timed;
  EXPECT_EQ(finalTextAfter(timed, {fin("Hel", 300)}), "Hel");
  EXPECT_EQ(finalTextAfter(timed, {fin("lo", 600)}), "Hel lo");

  TokenTimelineAccumulator extended;
  EXPECT_EQ(finalTextAfter(extended, {fin("Hello", 300)}), "Hello");
  EXPECT_EQ(finalTextAfter(extended, {fin("Hello"), fin(" world", 700)}), "Hello world");

  // The progress counter alone makes a batch timed.
  TokenTimelineAccumulator counted;
  counted.apply({fin("Hel")}, 100, false);
  EXPECT_EQ(counted.apply({fin("lo")}, 200, false)->finalText, "Hel lo");
}

TEST(TokenTimelineAccumulatorTest, CjkPiecesAppendWithoutBlanks) {
  TokenTimelineAccumulator timeline;
  EXPECT_EQ(finalTextAfter(timeline, {fin("我们", 300)}), "我们");
  EXPECT_EQ(finalTextAfter(timeline, {fin("今天", 600)}), "我们今天");
  EXPECT_EQ(finalTextAfter(timeline, {fin("go", 900)}), "我们今天go");
  EXPECT_EQ(finalTextAfter(timeline, {fin("开会", 1200)}), "我们今天go开会");
}

TEST(TokenTimelineAccumulatorTest, AlreadyCommittedPieceChangesNothing) {
  TokenTimelineAccumulator timeline;
  timeline.apply({fin("see you", 400)}, std::nullopt, false);
  EXPECT_EQ(timeline.apply({fin("you", 400)}, std::nullopt, false), std::nullopt);
  const auto withInterim = timeline.apply({fin("you", 400), interim(" soon")}, std::nullopt, false);
  ASSERT_TRUE(withInterim);
  EXPECT_EQ(withInterim->displayText, "see yousoon");
  // "é" written with a combining accent does not end with a plain "e", but it does end
  // with the precomposed "é".
  TokenTimelineAccumulator accent;
  accent.apply({fin("cafe\xCC\x81", 400)}, std::nullopt, false);
  EXPECT_EQ(accent.apply({fin("\xC3\xA9", 400)}, std::nullopt, false), std::nullopt);
  EXPECT_EQ(accent.apply({fin("e", 800)}, std::nullopt, false)->finalText, "cafe\xCC\x81" "e");
}

TEST(TokenTimelineAccumulatorTest, InterimOnlyMovesForward) {
  TokenTimelineAccumulator timeline;
  const auto first = timeline.apply({interim("I thi")}, std::nullopt, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->interimText, "I thi");
  const auto second = timeline.apply({interim("I think")}, std::nullopt, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->displayText, "I think");
  EXPECT_EQ(timeline.apply({interim("I")}, std::nullopt, false), std::nullopt);
  // A changed final text takes the interim along, even a shorter one.
  const auto committed = timeline.apply({fin("I think", 500), interim("w")}, std::nullopt, false);
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->finalText, "I think");
  EXPECT_EQ(committed->interimText, "w");
}

TEST(TokenTimelineAccumulatorTest, RepeatedTokensInOneBatchCountOnce) {
  TokenTimelineAccumulator same;
  EXPECT_EQ(same.apply({fin("go", 100, 0), fin("go", 100, 0)}, std::nullopt, false)->finalText, "go");
  TokenTimelineAccumulator moved;
  EXPECT_EQ(moved.apply({fin("go", 100, 0), fin("go", 200, 0)}, std::nullopt, false)->finalText, "gogo");
  TokenTimelineAccumulator interims;
  EXPECT_EQ(interims.apply({interim("ab"), interim("ab"), interim("c")}, std::nullopt, false)->interimText, "abc");
}

TEST(TokenTimelineAccumulatorTest, NormaliseDropsImmediateWordRepeatsOnly) {
  const struct {
    const char *in, *out;
  } kCases[] = {
      {"the the cat", "the cat"}, {"a  b", "a  b"},         {"  word  ", "word"},
      {"a a a\tb b", "a b"},      {"to be or be", "to be or be"}, {"你好", "你好"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TokenTimelineAccumulator::normalise(c.in), c.out);
  }
}

TEST(TokenTimelineAccumulatorTest, EndMarkerClosesTheUtterance) {
  TokenTimelineAccumulator timeline;
  timeline.apply({interim("okay")}, std::nullopt, false);
  auto closed = timeline.apply({}, std::nullopt, true);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->finalText, "okay ");
  EXPECT_EQ(closed->interimText, "");
  EXPECT_EQ(closed->displayText, "okay ");
  EXPECT_TRUE(closed->didFinalize);

  TokenTimelineAccumulator chinese;
  chinese.apply({fin("好。", 200)}, std::nullopt, false);
  closed = chinese.apply({}, std::nullopt, true);
  EXPECT_EQ(closed->finalText, "好。");

  // An end marker batch with no change still answers, and the next one starts afresh.
  TokenTimelineAccumulator fresh;
  closed = fresh.apply({}, std::nullopt, true);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->finalText, "");
  const auto next = fresh.apply({fin("new", 900, 700)}, std::nullopt, false);
  EXPECT_EQ(next->finalText, "new");
  EXPECT_EQ(next->startMs, 700);
}

TEST(TokenTimelineAccumulatorTest, UtteranceSpanWidensAndResetsAfterTheEnd) {
  TokenTimelineAccumulator timeline;
  timeline.apply({fin("a", 500, 300)}, std::nullopt, false);
  auto out = timeline.apply({fin("b", 400, 100), interim("c")}, std::nullopt, false);
  EXPECT_EQ(out->startMs, 100);
  EXPECT_EQ(out->endMs, 500);
  out = timeline.apply({Token{"d", false, 50, 900}}, std::nullopt, true);
  EXPECT_EQ(out->startMs, 50);
  EXPECT_EQ(out->endMs, 900);
  EXPECT_EQ(out->finalText, "a b d ");  // the interim "d" is promoted, then the closing blank
  out = timeline.apply({interim("x")}, std::nullopt, false);
  EXPECT_EQ(out->startMs, std::nullopt);
  EXPECT_EQ(out->finalText, "");
}

}  // namespace
}  // namespace parlix
