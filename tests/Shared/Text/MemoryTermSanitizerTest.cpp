#include "Shared/Text/MemoryTermSanitizer.h"

#include <gtest/gtest.h>

namespace parlix {
namespace {

using S = MemoryTermSanitizer;

TEST(MemoryTermSanitizerTest, SanitizeTrimsToLettersAndNumbersAndRejectsSeparators) {
  const struct {
    const char* name;
    std::string text;
    int minLength;
    std::optional<std::string> result;
  } kCases[] = {
      {"trims punctuation", "  —Hello!  ", 2, "Hello"},
      {"single letter at 2", "a", 2, std::nullopt},
      {"single letter at 1", "a", 1, "a"},
      {"chinese", "「北京」", 2, "北京"},
      {"only punctuation", "?!…", 1, std::nullopt},
      {"only emoji", "😀", 1, std::nullopt},
      {"emoji at the ends dropped", "😀abc😀", 2, "abc"},
      {"emoji inside", "ab😀cd", 2, std::nullopt},
      {"copyright sign inside", "a©b", 2, std::nullopt},
      {"ascii digits are no emoji", "#1", 1, "1"},
      {"line break inside", "ab\ncd", 2, std::nullopt},
      {"vertical bar", "a|b", 2, std::nullopt},
      {"backslash", "a\\b", 2, std::nullopt},
      {"slash acronym", "TCP/IP", 2, "TCP/IP"},
      {"I/O", "I/O", 2, "I/O"},
      {"24/7", "24/7", 2, "24/7"},
      {"CI/CD", "CI/CD", 2, "CI/CD"},
      {"lower-case slash", "km/h", 2, std::nullopt},
      {"and/or", "and/or", 2, std::nullopt},
      {"piece too long", "ABCDE/F", 2, std::nullopt},
      {"path", "usr/bin", 2, std::nullopt},
      {"empty", "", 1, std::nullopt},
      {"length counts characters", "e\u0301", 2, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(S::sanitize(c.text, c.minLength), c.result);
  }
  EXPECT_TRUE(S::isAcceptableToken("x"));
  EXPECT_FALSE(S::isAcceptableToken("--"));
}

TEST(MemoryTermSanitizerTest, AutomaticTermRejectsNumbersRangesAndImageNames) {
  const struct {
    std::string text;
    std::optional<std::string> result;
  } kCases[] = {
      {"3.5%", std::nullopt},
      {"10-20元", std::nullopt},
      {"-1,234.5", std::nullopt},
      {"2~3倍", std::nullopt},
      {"1.2.3", std::nullopt},
      {"4 x", std::nullopt},
      {"192.168.1.1", "192.168.1.1"},
      {"192.168.1.256", std::nullopt},
      {"IMG_0042.jpg", std::nullopt},
      {"Screenshot 2024-01-01 (2).png", std::nullopt},
      {"截图 3.PNG", std::nullopt},
      {"ＩＭＧ＿００４２．ｊｐｇ", std::nullopt},  // caught after NFKC
      {"holiday.png", "holiday.png"},
      {"「Parlix」", "Parlix"},
      {"H264", "H264"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(S::automaticTerm(c.text), c.result);
  }
}

TEST(MemoryTermSanitizerTest, AutomaticTermLimitsLengthAndReplacementCharacters) {
  EXPECT_TRUE(S::automaticTerm(std::string(200, 'a')).has_value());
  EXPECT_FALSE(S::automaticTerm(std::string(201, 'a')).has_value());
  EXPECT_FALSE(S::automaticTerm("abc \uFFFD").has_value());  // even where trimming would drop it
  EXPECT_FALSE(S::automaticTerm("abc\xFF").has_value());      // ill-formed UTF-8
}

TEST(MemoryTermSanitizerTest, EmojiDetection) {
  EXPECT_TRUE(S::containsEmoji("ok 👍"));
  EXPECT_TRUE(S::containsEmoji("™"));
  EXPECT_TRUE(S::containsEmoji("®"));
  EXPECT_FALSE(S::containsEmoji("#*0123456789"));
  EXPECT_FALSE(S::containsEmoji("中文 text"));
}

}  // namespace
}  // namespace parlix
