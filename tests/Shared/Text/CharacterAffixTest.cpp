// Character-wise prefix and suffix tests and the last scalar of a text.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

TEST(CharacterAffixTest, PrefixesAndSuffixesMatchWholeCharacters) {
  const std::string decomposed = "cafe\xCC\x81";  // é as e + combining acute
  const std::string composed = "caf\xC3\xA9";
  const struct {
    const char* name;
    std::string text, part;
    std::optional<std::size_t> prefixBytes;
    bool suffix;
  } kCases[] = {
      {"empty part", "abc", "", 0, true},
      {"plain", "hello world", "hello", 5, false},
      {"whole text", "abc", "abc", 3, true},
      {"longer part", "ab", "abc", std::nullopt, false},
      {"inside a character", decomposed, "cafe", std::nullopt, false},
      {"equivalent forms", decomposed + " x", composed, decomposed.size(), false},
      {"equivalent suffix", "x " + decomposed, composed, std::nullopt, true},
      {"cr lf is one character", "a\r\nb", "a\r", std::nullopt, false},
      {"han", "你好世界", "你好", 6, false},
      {"emoji sequence", "👍🏽ok", "👍", std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnicodeText::prefixMatchLength(c.text, c.part), c.prefixBytes);
    EXPECT_EQ(UnicodeText::hasCharacterSuffix(c.text, c.part), c.suffix);
  }
  EXPECT_FALSE(UnicodeText::hasCharacterSuffix("a\r\n", "\n"));
  EXPECT_TRUE(UnicodeText::hasCharacterSuffix("ok👍🏽", "👍🏽"));
}

TEST(CharacterAffixTest, LastScalar) {
  EXPECT_EQ(UnicodeText::lastScalar(""), U'\0');
  EXPECT_EQ(UnicodeText::lastScalar("ab"), U'b');
  EXPECT_EQ(UnicodeText::lastScalar("好。"), U'。');
  EXPECT_EQ(UnicodeText::lastScalar("a\xE4\xBD"), U'\uFFFD');  // truncated sequence
}

}  // namespace
}  // namespace parlix
