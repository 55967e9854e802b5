#include <gtest/gtest.h>

#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/SensitiveTextDetector.h"

namespace parlix {
namespace {

TEST(RegexHelpersTest, InvalidPatternIsNoExpression) {
  EXPECT_FALSE(RegularExpression::make("(unclosed").has_value());
  EXPECT_FALSE(RegularExpression::make("[z-a]").has_value());
  EXPECT_TRUE(RegularExpression::make("\\p{Han}+").has_value());
}

TEST(RegexHelpersTest, ReplacesEveryMatchWithTheTemplate) {
  const auto regex = RegularExpression::make("(\\w+)@(\\w+)");
  EXPECT_EQ(RegexHelpers::replacingMatches(regex, "a@b, 中@文", "$2 at $1"), "b at a, 文 at 中");
  EXPECT_EQ(RegexHelpers::replacingMatches(regex, "a@b", "\\$1"), "$1");
  EXPECT_EQ(RegexHelpers::replacingMatches(std::nullopt, "keep me", "x"), "keep me");
  // A template naming a group the pattern lacks leaves the text as it was.
  EXPECT_EQ(RegexHelpers::replacingMatches(regex, "a@b", "$7"), "a@b");
  const auto caseless = RegularExpression::make("think", RegularExpression::caseInsensitive);
  EXPECT_EQ(RegexHelpers::replacingMatches(caseless, "THINK think", ""), " ");
}

TEST(RegexHelpersTest, ListsWholeMatchesInOrder) {
  const auto regex = RegularExpression::make("\\d+(x)?");
  EXPECT_EQ(RegexHelpers::matches(regex, "1x 22 中333"), (std::vector<std::string>{"1x", "22", "333"}));
  EXPECT_TRUE(RegexHelpers::matches(std::nullopt, "123").empty());
  // Empty matches do not loop forever.
  EXPECT_EQ(RegexHelpers::matches(RegularExpression::make("a*"), "ba").size(), 3u);
}

TEST(RegexHelpersTest, FirstCaptureNeedsAParticipatingGroupOne) {
  EXPECT_EQ(RegexHelpers::firstCapture(*RegularExpression::make("<(\\w+)>"), "x <tag> <b>"), "tag");
  EXPECT_EQ(RegexHelpers::firstCapture(*RegularExpression::make("\\d+"), "123"), std::nullopt);
  EXPECT_EQ(RegexHelpers::firstCapture(*RegularExpression::make("(a)|b"), "b"), std::nullopt);
  EXPECT_EQ(RegexHelpers::firstCapture(*RegularExpression::make("(a)"), "xyz"), std::nullopt);
  EXPECT_EQ(RegexHelpers::firstCapture(*RegularExpression::make("x(.*)y"), "xy"), "");
}

TEST(SensitiveTextDetectorTest, StricterTestCatchesAddressesPathsAndSecrets) {
  const struct {
    const char* text;
    bool sensitive;
  } kCases[] = {
      {"mail me at a@b.c", true},
      {"see https://example", true},
      {"WWW.example", true},
      {"a/b", true},
      {"C:\\Users", true},
      {"shop.online", true},
      {"visit parlix.IO", true},
      {"report.co", true},
      {"MY PASSWORD", true},
      {"Authorization: Bearer abc", true},
      {"密钥在这里", true},
      {"version 1.2", false},
      {"node.js", false},
      {"readme.md", false},
      {"report.pdf", false},
      {"Go home.", false},
      {"hello world", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SensitiveTextDetector::looksSensitiveOrAddressLike(c.text), c.sensitive);
  }
}

TEST(SensitiveTextDetectorTest, HighRiskChunkIgnoresPathsAndEndings) {
  EXPECT_FALSE(SensitiveTextDetector::looksHighRiskChunk("a/b"));
  EXPECT_FALSE(SensitiveTextDetector::looksHighRiskChunk("shop.online"));
  EXPECT_TRUE(SensitiveTextDetector::looksHighRiskChunk("token=abc"));
  EXPECT_TRUE(SensitiveTextDetector::looksHighRiskChunk("Secret sauce"));
  EXPECT_TRUE(SensitiveTextDetector::looksHighRiskChunk("x@y"));
  EXPECT_FALSE(SensitiveTextDetector::looksHighRiskChunk("bearer"));  // needs the trailing space
}

TEST(SensitiveTextDetectorTest, SensitiveTokenIsAnExactWord) {
  EXPECT_TRUE(SensitiveTextDetector::looksSensitiveToken("com"));
  EXPECT_TRUE(SensitiveTextDetector::looksSensitiveToken("password"));
  EXPECT_TRUE(SensitiveTextDetector::looksSensitiveToken("密码"));
  EXPECT_FALSE(SensitiveTextDetector::looksSensitiveToken("Password"));
  EXPECT_FALSE(SensitiveTextDetector::looksSensitiveToken("password:"));
  EXPECT_FALSE(SensitiveTextDetector::looksSensitiveToken(" com"));
}

}  // namespace
}  // namespace parlix
