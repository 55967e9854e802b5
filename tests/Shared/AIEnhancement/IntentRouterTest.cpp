// Intent classification by the built-in patterns and the tidying of plain dictation.
#include <gtest/gtest.h>

#include "Shared/AIEnhancement/IntentRouter.h"

namespace parlix {
namespace {

using IT = IntentType;

TEST(IntentRouterTest, PatternsDecideByPriorityThenListOrder) {
  const struct {
    const char* name;
    std::string text;
    IntentType intent;
    double confidence;
  } kCases[] = {
      {"slash command with args", "/deploy staging now",
       {IT::CommandExecution{"deploy", {{"args", "staging now"}}}}, 0.85},
      {"slash and one word", "/build", {IT::CommandExecution{"build", {}}}, 0.85},
      {"spaces after the first stay in args", "/run  fast", {IT::CommandExecution{"run", {{"args", " fast"}}}}, 0.85},
      {"command beats search", "/go search it", {IT::CommandExecution{"go", {{"args", "search it"}}}}, 0.85},
      {"slash then space is no command", "/ deploy", {IT::DirectInsert{"/ deploy."}}, 0.9},
      {"search beats translate", "search and translate", {IT::SearchQuery{"and translate"}}, 0.85},
      {"keyword case ignored", "Find the report", {IT::SearchQuery{"the report"}}, 0.85},
      {"chinese search", "搜索天气", {IT::SearchQuery{"天气"}}, 0.85},
      {"translation", "translate this", {IT::Translation{"translate this", ""}}, 0.85},
      {"chinese translation", "翻译这句", {IT::Translation{"翻译这句", ""}}, 0.85},
      {"optimisation", "please polish", {IT::TextOptimization{"please polish", IT::OptimizationType::comprehensive}},
       0.85},
      {"empty text", "", {IT::DirectInsert{""}}, 1.0},
      {"only spaces is not empty", "   ", {IT::DirectInsert{""}}, 0.9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = DefaultIntentRouter::classify(c.text);
    EXPECT_EQ(result.intent, c.intent);
    EXPECT_DOUBLE_EQ(result.confidence, c.confidence);
  }
}

TEST(IntentRouterTest, DirectInsertionIsTidied) {
  const struct {
    std::string in, out;
  } kCases[] = {
      {"hello   world", "Hello world."},
      {"  a\tb\nc  ", "A b c."},
      {"你好吗", "你好吗？"},
      {"明天见", "明天见。"},
      {"how are you 呢", "how are you 呢？"},
      {"done!", "Done!"},
      {"ok；", "Ok；"},
      {"中文 hello", "中文 hello。"},
      {"éclair", "Éclair."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DefaultIntentRouter::tidyForInsertion(c.in), c.out);
  }
}

TEST(IntentRouterTest, DisplayNamesAndRawValues) {
  EXPECT_EQ((IT{IT::TextOptimization{"x", IT::OptimizationType::comprehensive}}.displayName()), "文本优化 - 全面优化");
  EXPECT_EQ((IT{IT::Translation{"x", ""}}.displayName()), "翻译 - ");
  EXPECT_EQ((IT{IT::CommandExecution{"deploy", {}}}.displayName()), "执行命令 - deploy");
  EXPECT_EQ((IT{IT::DirectInsert{"x"}}.displayName()), "直接插入");
  EXPECT_EQ((IT{IT::SearchQuery{"x"}}.displayName()), "搜索查询");
  EXPECT_EQ(IT::optimizationTypeFromRawValue("grammar"), IT::OptimizationType::grammar);
  EXPECT_EQ(IT::optimizationTypeFromRawValue("Grammar"), std::nullopt);
}

TEST(IntentRouterTest, EmptyKeywordListNeverMatchesAndBadRegexNeverMatches) {
  IntentPattern noKeywords("k", "^a", std::vector<std::string>{}, {IT::DirectInsert{}}, 1);
  EXPECT_FALSE(noKeywords.matches("abc"));
  IntentPattern badRegex("r", "(", std::nullopt, {IT::DirectInsert{}}, 1);
  EXPECT_FALSE(badRegex.matches("("));
}

}  // namespace
}  // namespace parlix
