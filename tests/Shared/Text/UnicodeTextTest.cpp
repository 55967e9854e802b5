#include "Shared/Text/UnicodeText.h"

#include <gtest/gtest.h>

#include "Shared/Text/CJKCharacterClasses.h"

namespace parlix {
namespace {

TEST(UnicodeTextTest, CountsUserPerceivedCharacters) {
  const struct {
    const char* name;
    std::string text;
    std::size_t count;
  } kCases[] = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"crlf is one", "a\r\nb", 3},
      {"combining accent", "e\u0301te\u0301", 3},
      {"family emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", 2},
      {"flag", "\U0001F1E8\U0001F1F3", 1},
      {"chinese", "中文测试", 4},
      {"ill-formed bytes", std::string("a\xFF\xFE") + "b", 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnicodeText::characterCount(c.text), c.count);
    EXPECT_EQ(UnicodeText::characters(c.text).size(), c.count);
  }
}

TEST(UnicodeTextTest, PrefixNeverSplitsACharacter) {
  EXPECT_EQ(UnicodeText::prefix("e\u0301te\u0301", 1), "e\u0301");
  EXPECT_EQ(UnicodeText::prefix("中文测试", 2), "中文");
  EXPECT_EQ(UnicodeText::prefix("abc", 10), "abc");
  EXPECT_EQ(UnicodeText::prefix("abc", 0), "");
}

TEST(UnicodeTextTest, ClassifiesCharacters) {
  const struct {
    const char* character;
    bool letter, number, upper, lower, lineBreak;
  } kCases[] = {
      {"A", true, false, true, false, false},
      {"a", true, false, false, true, false},
      {"ß", true, false, false, true, false},
      {"中", true, false, false, false, false},
      {"一", true, true, false, false, false},  // CJK numerals have a numeric type
      {"7", false, true, false, false, false},
      {"Ⅻ", true, true, true, false, false},
      {"E\u0301", true, false, true, false, false},  // upper-cased already, lower-casing changes it
      {"-", false, false, false, false, false},
      {"\u2028", false, false, false, false, true},
      {"\r\n", false, false, false, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.character);
    EXPECT_EQ(UnicodeText::isLetter(c.character), c.letter);
    EXPECT_EQ(UnicodeText::isNumber(c.character), c.number);
    EXPECT_EQ(UnicodeText::isUppercase(c.character), c.upper);
    EXPECT_EQ(UnicodeText::isLowercase(c.character), c.lower);
    EXPECT_EQ(UnicodeText::isLineBreak(c.character), c.lineBreak);
  }
}

TEST(UnicodeTextTest, ScalarSetsFollowTheGeneralCategories) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\u3000', U'\u00A0', U'\u0085', U'\u2029'}) {
    EXPECT_TRUE(UnicodeText::isWhitespaceOrNewline(c)) << static_cast<uint32_t>(c);
  }
  EXPECT_FALSE(UnicodeText::isWhitespaceOrNewline(U'\u200B'));  // zero width space is Cf
  EXPECT_TRUE(UnicodeText::isPunctuation(U'。'));
  EXPECT_TRUE(UnicodeText::isPunctuation(U'_'));
  EXPECT_FALSE(UnicodeText::isPunctuation(U'+'));
  EXPECT_TRUE(UnicodeText::isSymbol(U'+'));
  EXPECT_TRUE(UnicodeText::isSymbol(U'€'));
}

TEST(UnicodeTextTest, LowerCasesWithTheFullMappingIndependentOfLocale) {
  EXPECT_EQ(UnicodeText::lowercased("HeLLo ÀÉ"), "hello àé");
  EXPECT_EQ(UnicodeText::lowercased("İ"), "i\u0307");
  EXPECT_EQ(UnicodeText::uppercased("straße"), "STRASSE");
  EXPECT_EQ(UnicodeText::lowercased("ΣΑΣ"), "σας");  // final sigma
}

TEST(UnicodeTextTest, EqualityIsCanonicalEquivalence) {
  EXPECT_TRUE(UnicodeText::canonicallyEqual("caf\u00E9", "cafe\u0301"));
  EXPECT_FALSE(UnicodeText::canonicallyEqual("ﬁ", "fi"));  // only compatibility-equivalent
  EXPECT_EQ(UnicodeText::nfkc("ﬁ１"), "fi1");
  EXPECT_EQ(UnicodeText::caseInsensitiveKey("CAFE\u0301"), UnicodeText::caseInsensitiveKey("café"));
  EXPECT_TRUE(UnicodeText::canonicallyLess("Z", "a"));
  EXPECT_TRUE(UnicodeText::canonicallyLess("a", "中"));
  EXPECT_FALSE(UnicodeText::canonicallyLess("cafe\u0301", "caf\u00E9"));
}

TEST(UnicodeTextTest, TrimsAndSplitsAtLineBreakScalars) {
  EXPECT_EQ(UnicodeText::trimmingWhitespaceAndNewlines("\u3000 \n a b\t\u2029"), "a b");
  EXPECT_EQ(UnicodeText::trimmingSpacesAndTabs(" \t a\n "), "a\n");
  const auto pieces = UnicodeText::splitAtLineBreakScalars("a\r\nb\u2028");
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(UnicodeText::splitAtLineBreakCharacters("a\r\nb\n\rc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
}

TEST(CJKCharacterClassesTest, DecidesByCodePointRanges) {
  const struct {
    char32_t scalar;
    bool ideograph, broad;
  } kCases[] = {
      {U'中', true, true},     {U'\U00020000', true, true}, {U'\U0002A6DF', true, true},
      {U'\U0002A6E0', false, false}, {U'\U0002A700', false, false}, {U'あ', false, true},
      {U'한', false, true},    {U'\u1100', false, true},    {U'。', false, false},
      {U'，', false, false},   {U'A', false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.scalar));
    EXPECT_EQ(isCJKIdeograph(c.scalar), c.ideograph);
    EXPECT_EQ(isCJKBroad(c.scalar), c.broad);
  }
}

}  // namespace
}  // namespace parlix
