#include <gtest/gtest.h>

#include "Shared/Text/ChineseTextConverter.h"
#include "Shared/Text/UnicodeScript.h"

namespace parlix {
namespace {

using C = UnicodeScript::Category;
using D = ChineseTextConverter::ConversionDirection;

TEST(UnicodeScriptTest, CategorisesScalarsByRange) {
  const struct {
    char32_t scalar;
    C category;
  } kCases[] = {
      {U'A', C::latin},     {U'é', C::latin},    {U'×', C::latin},    {U'ж', C::cyrillic},
      {U'α', C::greek},     {U'中', C::cjk},     {U'あ', C::cjk},     {U'한', C::cjk},
      {U'\U0002B81F', C::cjk}, {U'ก', C::sea},   {U'अ', C::indic},    {U'ا', C::arabic},
      {U'א', C::hebrew},    {U'1', C::other},    {U'，', C::other},   {U'\U0001F600', C::other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.scalar));
    EXPECT_EQ(UnicodeScript::category(c.scalar), c.category);
  }
  EXPECT_TRUE(UnicodeScript::isSingleTokenPerChar(U'中'));
  EXPECT_FALSE(UnicodeScript::isSingleTokenPerChar(U'a'));
  EXPECT_FALSE(UnicodeScript::isSingleTokenPerChar(U'1'));
}

TEST(UnicodeScriptTest, RawValuesAreExactLowerCaseNames) {
  EXPECT_EQ(UnicodeScript::category("sea"), C::sea);
  EXPECT_EQ(UnicodeScript::rawValue(C::cyrillic), "cyrillic");
  EXPECT_EQ(UnicodeScript::category("Latin"), std::nullopt);
  EXPECT_EQ(UnicodeScript::category(""), std::nullopt);
}

TEST(UnicodeScriptTest, DominantScriptsSkipWhiteSpaceAndCountOther) {
  EXPECT_EQ(UnicodeScript::dominantScripts("hello 世界", 2),
            (std::vector<UnicodeScript::Share>{{C::latin, 5.0 / 7}, {C::cjk, 2.0 / 7}}));
  EXPECT_EQ(UnicodeScript::dominantScripts("hello 世界", 1).size(), 1u);
  EXPECT_TRUE(UnicodeScript::dominantScripts(" \t\n\u3000", 5).empty());
  EXPECT_TRUE(UnicodeScript::dominantScripts("abc", 0).empty());
  // Ties keep the category order.
  EXPECT_EQ(UnicodeScript::dominantScripts("1a", 5),
            (std::vector<UnicodeScript::Share>{{C::latin, 0.5}, {C::other, 0.5}}));
}

TEST(ChineseTextConverterTest, DirectionFollowsTheIdentifier) {
  const struct {
    std::optional<std::string_view> identifier;
    D direction;
  } kCases[] = {
      {std::nullopt, D::none},
      {"zh-Hans", D::traditionalToSimplified},
      {"zh_CN", D::traditionalToSimplified},
      {"zh-SG", D::traditionalToSimplified},
      {"zh-Hans-SG", D::traditionalToSimplified},
      {"zh-TW", D::simplifiedToTraditional},
      {"zh-HK", D::simplifiedToTraditional},
      {"zh-MO", D::simplifiedToTraditional},
      {"zh-Hant", D::simplifiedToTraditional},
      {"zh-Hant-CN", D::traditionalToSimplified},
      {"zh", D::none},
      {"en-US", D::none},
      {"ja", D::none},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.identifier.value_or("(none)"));
    EXPECT_EQ(ChineseTextConverter::direction(c.identifier), c.direction);
  }
}

TEST(ChineseTextConverterTest, ConvertsBothWaysAndLeavesOtherTextAlone) {
  EXPECT_EQ(ChineseTextConverter::convert("這個軟體很好用，開啟設定", D::traditionalToSimplified),
            "这个软体很好用，开启设定");
  EXPECT_EQ(ChineseTextConverter::convert("简体中文 OK", D::simplifiedToTraditional), "簡體中文 OK");
  EXPECT_EQ(ChineseTextConverter::convert("這個", D::none), "這個");
  EXPECT_EQ(ChineseTextConverter::convert("", D::simplifiedToTraditional), "");
}

}  // namespace
}  // namespace parlix
