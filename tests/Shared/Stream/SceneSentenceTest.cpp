// The scene sentence of a session's context facts and the scenario domain names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/ASR/ASRSceneSentence.h"

namespace parlix {
namespace {

using Items = std::vector<ASRContextGeneralItem>;

TEST(ASRSceneSentenceTest, RendersTheOrderedClauses) {
  EXPECT_EQ(ASRSceneSentence::render({{"Project", "Parlix"}, {"application", " Mail "}}),
            "当前应用：Mail；项目：Parlix。");
  EXPECT_EQ(ASRSceneSentence::render({{"person", "Ann"}, {"domain", "会议"}, {"task", "写纪要"}, {"extra", "x"}}),
            "任务：写纪要；对象：Ann；领域：会议。");
  EXPECT_EQ(ASRSceneSentence::render({{"task", " "}, {"task", "later"}}), std::nullopt);
  EXPECT_EQ(ASRSceneSentence::render({{" task", "padded key"}}), std::nullopt);
  EXPECT_EQ(ASRSceneSentence::render({}), std::nullopt);
  EXPECT_EQ(ASRSceneSentence::render({{"other", "x"}, {"project", "\n"}}), std::nullopt);
}

TEST(ASRSceneSentenceTest, CutsAtTwoHundredCharacters) {
  std::string value;
  for (int i = 0; i < 300; ++i) value += "字";
  const auto sentence = ASRSceneSentence::render({{"project", value}});
  ASSERT_TRUE(sentence);
  std::string expected = "项目：";
  for (int i = 0; i < 197; ++i) expected += "字";
  EXPECT_EQ(*sentence, expected);
}

TEST(ASRSceneSentenceTest, NamesScenarioDomains) {
  const struct {
    Scenario scenario;
    const char* domain;
  } kCases[] = {{Scenario::mail, "电子邮件"}, {Scenario::instantMessaging, "即时通讯"}, {Scenario::code, "软件开发"},
                {Scenario::notes, "笔记"},    {Scenario::meeting, "会议"},           {Scenario::translate, "翻译"},
                {Scenario::general, "通用"}};
  for (const auto& c : kCases) EXPECT_EQ(ASRSceneSentence::domain(c.scenario), c.domain);
}

}  // namespace
}  // namespace parlix
