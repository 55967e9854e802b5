// The wrapper's text rules as tables: the text normaliser, the collapse repetition guard
// and the session context's display.
#include <gtest/gtest.h>

#include "Tympan/Wrapper/CollapseRepetitionGuard.h"
#include "Tympan/Wrapper/SessionContext.h"
#include "Tympan/Wrapper/TextNormalizer.h"

namespace parlix {
namespace {

GlobalASRConfig switches(bool tags, bool lines, bool simplified, bool punctuation) {
  GlobalASRConfig config;
  config.enableTagFiltering = tags;
  config.enableEmptyLineCleanup = lines;
  config.enableSimplifiedConversion = simplified;
  config.enablePunctuationCorrection = punctuation;
  return config;
}

TEST(TextNormalizerTest, EachStepAsTheTableSays) {
  const struct {
    const char* name;
    std::string (*step)(std::string_view);
    std::string in;
    std::string out;
  } kCases[] = {
      {"only a tag and blanks", TextNormalizer::filterPartialTags, "  [BLANK_AUDIO]  ", ""},
      {"tags in any case, no space added", TextNormalizer::filterPartialTags, "a[Partial]b [INAUDIBLE]c[interim]",
       "ab c"},
      {"trim without a tag", TextNormalizer::filterPartialTags, " \n hello\t\n", "hello"},
      {"blank line removed, indentation kept", TextNormalizer::cleanEmptyLines, "  one\n \t\n\ttwo", "  one\n\ttwo"},
      {"crlf leaves no empty line", TextNormalizer::cleanEmptyLines, "a\r\nb\u2028c", "a\nb\nc"},
      {"no newline unchanged", TextNormalizer::cleanEmptyLines, " a b ", " a b "},
      {"only blanks", TextNormalizer::cleanEmptyLines, " \t ", ""},
      {"traditional to simplified", TextNormalizer::convertToSimplified, "這個軟體很好用。OK, 123",
       "这个软体很好用。OK, 123"},
      {"simplified unchanged", TextNormalizer::convertToSimplified, "简体中文 and Latin!", "简体中文 and Latin!"},
      {"exactly 30 % CJK unchanged", TextNormalizer::correctPunctuation, "中文字abcdef.", "中文字abcdef."},
      {"mostly CJK: marks and periods", TextNormalizer::correctPunctuation, "你好,世界?(好)3,5 3.5 再见.",
       "你好，世界？（好）3，5 3.5 再见。"},
      {"leading period becomes ideographic", TextNormalizer::correctPunctuation, ".你好:是;的!", "。你好：是；的！"},
      {"empty", TextNormalizer::correctPunctuation, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.step(c.in), c.out);
  }
}

TEST(TextNormalizerTest, NormalizeRunsOnlyTheSwitchedOnStepsInOrder) {
  const std::string text = " [partial]這是\n\n測試,好. ";
  EXPECT_EQ(TextNormalizer::normalize(text, switches(false, false, false, false)), text);
  EXPECT_EQ(TextNormalizer::normalize(text, switches(true, false, false, false)), "這是\n\n測試,好.");
  EXPECT_EQ(TextNormalizer::normalize(text, switches(true, true, true, false)), "这是\n测试,好.");
  EXPECT_EQ(TextNormalizer::normalize(text, switches(true, true, true, true)), "这是\n测试，好。");
}

RawEngineResult raw(bool final = false, SimulatedStreamingTextSemantics semantics =
                                            SimulatedStreamingTextSemantics::absoluteDisplay) {
  RawEngineResult r;
  r.isUtteranceFinal = final;
  r.textSemantics = semantics;
  return r;
}

TEST(CollapseRepetitionGuardTest, LowDiversityNeedsThirtyBytesAndOneDistinctScalarInTen) {
  const struct {
    const char* name;
    std::string text;
    bool collapsed;
  } kCases[] = {
      {"29 bytes of one letter", std::string(29, 'a'), false},
      {"30 bytes of one letter", std::string(30, 'a'), true},
      {"two letters alternating", "abababababababababababababababab", true},
      {"four distinct of 30", "abcdaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"spaces and punctuation do not count", "a, a. a a! a a a a a a a a a a a a a a a a a a a a a a a a a a a a", true},
      {"only punctuation", std::string(40, '.'), false},
      {"ten Chinese syllables", "啊啊啊啊啊啊啊啊啊啊", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CollapseRepetitionGuard::looksCollapsed(c.text), c.collapsed);
  }
}

TEST(CollapseRepetitionGuardTest, WindowIsWhatTheCandidateAddsToTheDisplay) {
  const std::string previous = std::string(70, 'x');
  EXPECT_EQ(CollapseRepetitionGuard::collapseGuardWindow(" " + previous + "yz ", previous, raw()),
            std::string(64, 'x') + "yz");
  EXPECT_EQ(CollapseRepetitionGuard::collapseGuardWindow(previous, previous, raw()), "");
  EXPECT_EQ(CollapseRepetitionGuard::collapseGuardWindow(std::string(250, 'q'), "other", raw()), std::string(240, 'q'));
  EXPECT_EQ(CollapseRepetitionGuard::collapseGuardWindow(" x ", previous,
                                                         raw(false, SimulatedStreamingTextSemantics::displayOnly)),
            " x ");
  EXPECT_EQ(CollapseRepetitionGuard::collapseGuardWindow("  ", previous, raw()), "");
}

TEST(CollapseRepetitionGuardTest, GoesStickyAtTheFourthCollapsedPartialAndRecoversAfterFourHealthyOnes) {
  const std::string collapsed(40, 'a');
  const std::string healthy = "the quick brown fox jumps over the lazy dog";
  using A = CollapseGuardAction;
  const struct {
    std::string window;
    bool final;
    A action;
  } kSteps[] = {
      {collapsed, false, A::pass},          {collapsed, false, A::pass},        {collapsed, false, A::pass},
      {collapsed, false, A::dropPartial},   {collapsed, false, A::dropPartial}, {healthy, false, A::dropPartial},
      {healthy, false, A::dropPartial},     {collapsed, false, A::dropPartial},  // resets the healthy count
      {"", false, A::dropPartial},          {healthy, false, A::dropPartial},   {healthy, false, A::dropPartial},
      {healthy, false, A::dropPartial},     {healthy, false, A::recoverSticky}, {collapsed, false, A::pass},
      {collapsed, false, A::pass},          {collapsed, false, A::pass},        {collapsed, false, A::dropPartial},
      {healthy, true, A::clearFinal},       // a final while sticky: cleared, guard reset
      {collapsed, false, A::pass},          {collapsed, true, A::clearFinal},   {healthy, true, A::pass},
  };
  CollapseRepetitionGuard guard;
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(guard.evaluate(kSteps[i].window, raw(kSteps[i].final)), kSteps[i].action);
  }
  EXPECT_EQ(guard, CollapseRepetitionGuard{});
}

TEST(SessionContextTest, BlankTextKeepsTheDisplayAndEveryContextHasItsOwnIdentity) {
  SessionContext context(GlobalASRConfig{});
  EXPECT_TRUE(context.replaceDisplayPassThroughNonEmpty("  hello \n"));
  EXPECT_EQ(context.displayText(), "hello");
  EXPECT_FALSE(context.replaceDisplayPassThroughNonEmpty(" \n\t "));
  EXPECT_EQ(context.displayText(), "hello");
  EXPECT_NE(context.identity(), SessionContext(GlobalASRConfig{}).identity());
}

}  // namespace
}  // namespace parlix
