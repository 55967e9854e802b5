// The analyser's text rules: joining, merging, the tail test and numeral correction.
#include "Tympan/Apple/SpeechAnalyzerTextAssembly.h"

#include <gtest/gtest.h>

namespace parlix {
namespace {

using A = SpeechAnalyzerTextAssembly;

TEST(SpeechAnalyzerTextAssemblyTest, JoinsWithASpaceUnlessARuleJoinsDirectly) {
  const struct {
    const char* a;
    const char* b;
    const char* joined;
  } kCases[] = {
      {"hello", "world", "hello world"},
      {"你好", "世界", "你好世界"},
      {"共3", "个", "共3个"},
      {"第", "3", "第3"},
      {"say (", "hi", "say (hi"},
      {"你好", "（注）", "你好（注）"},
      {"hello", "（注）", "hello （注）"},
      {"hello", ", world", "hello, world"},
      {"好", "。", "好。"},
      {"up", "%", "up%"},
      {"done", ")", "done)"},
      {"do", "n't", "don't"},
      {"it", "'S", "it'S"},
      {"it", "’s", "it’s"},
      {"你好。", "世界", "你好。世界"},
      {"Hi。", "世界", "Hi。 世界"},
      {"", "world", "world"},
      {"hello", "", "hello"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(A::joinSegments(c.a, c.b), c.joined) << c.a << " + " << c.b;
  }
}

TEST(SpeechAnalyzerTextAssemblyTest, MergingDropsRepeatsAndAcceptableOverlaps) {
  const struct {
    const char* name;
    const char* accumulated;
    const char* segment;
    const char* merged;
  } kCases[] = {
      {"repeats everything and adds", "Hello world", "Hello world how are you", "Hello world how are you"},
      {"repeats twice over", "Hello world", "Hello world Hello world how", "Hello world how"},
      {"only repeats", "Hello world.", " Hello world. Hello world. ", "Hello world."},
      {"repeats the text without its full stop", "Go forward.", "Go forward five", "Go forward. five"},
      {"word overlap", "I went to the", "the store", "I went to the store"},
      {"Latin overlap of two", "go to", "to be", "go to to be"},
      {"overlap inside a word", "cathedral", "ralz", "cathedral ralz"},
      {"Chinese overlap of two", "今天天气", "天气很好", "今天天气很好"},
      {"Chinese overlap of one", "我是", "是你", "我是是你"},
      {"nothing shared", "Go forward five meters.", "Open the", "Go forward five meters. Open the"},
      {"empty accumulated", "  ", " Open ", "Open"},
      {"empty segment", "Open", "\n", "Open"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(A::mergeSegment(c.segment, c.accumulated), c.merged);
  }
  EXPECT_EQ(A::appendFinalSegment(" Open the window. ", " Go. "), "Go. Open the window.");
}

TEST(SpeechAnalyzerTextAssemblyTest, OverlapsLongerThanThirtyCharactersAreNotSought) {
  const std::string run = "abcdefghijklmnopqrstuvwxyz01234";  // 31 characters
  EXPECT_FALSE(A::overlapJoin("x " + run, run + " y"));
  const std::string thirty = run.substr(1);
  EXPECT_EQ(A::overlapJoin("x " + thirty, thirty + " y"), "x " + thirty + " y");
  EXPECT_EQ(A::trimmingBoundaryPunctuation(" 。hello, world,\n"), "hello, world");
  EXPECT_EQ(A::trimmingBoundaryPunctuation("\r\nhello\r\n"), "hello");
}

TEST(SpeechAnalyzerTextAssemblyTest, AVolatileExtendsTheFinalItWasBuiltOn) {
  RecognitionResult lastFinal;
  lastFinal.text = "Hello world.";
  auto snapshot = [](const char* text, const char* prefix) {
    RecognitionResult result;
    result.text = text;
    return SpeechAnalyzerVolatileSnapshot{result, prefix};
  };
  EXPECT_TRUE(A::extendsLastFinal(snapshot("Hello world. How are", "Hello world."), lastFinal));
  EXPECT_TRUE(A::extendsLastFinal(snapshot("Hello world how are", "Hello world"), lastFinal));
  EXPECT_FALSE(A::extendsLastFinal(snapshot("Hello world.", "Hello world."), lastFinal));
  EXPECT_FALSE(A::extendsLastFinal(snapshot("Hello world. How", "Hello"), lastFinal));
  EXPECT_FALSE(A::extendsLastFinal(snapshot("Goodbye world. How", "Hello world."), lastFinal));
}

TEST(SpeechAnalyzerTextAssemblyTest, NumeralHintsComeFromChineseContextualStrings) {
  SpeechAnalyzerAdvancedOptions options;
  options.contextualStrings =
      std::vector<std::string>{"一百二十个", " 三 千 五 百 ", "一百二", "一百各十", "Parlix", "一百二十个", "两万"};
  EXPECT_EQ(A::makeChineseUnitCorrectionHints("ZH-cn", options), (std::vector<std::string>{"一百二十个", "三千五百"}));
  EXPECT_TRUE(A::makeChineseUnitCorrectionHints("en-US", options).empty());
  EXPECT_TRUE(A::makeChineseUnitCorrectionHints("zh-CN", std::nullopt).empty());
}

TEST(SpeechAnalyzerTextAssemblyTest, HomophonesOfNumeralsAreCorrectedOnlyWhereAHintHasTheRun) {
  const std::vector<std::string> hints = {"一百二十个"};
  const struct {
    const char* text;
    const char* corrected;
  } kCases[] = {
      {"一百二时各。", "一百二十个。"},
      {"我要一百二时各", "我要一百二时各"},
      {"共 二时 人", "共 二十 人"},
      {"时间", "时间"},
      {"时", "时"},
  };
  for (const auto& c : kCases) EXPECT_EQ(A::applyChineseUnitCorrection(c.text, hints), c.corrected) << c.text;
  EXPECT_EQ(A::applyChineseUnitCorrection("一百二时各", {}), "一百二时各");
}

}  // namespace
}  // namespace parlix
