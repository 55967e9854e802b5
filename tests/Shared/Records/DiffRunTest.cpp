// Character diff runs, and the post-injection observation's normalisation, recipient
// placeholders, substantive difference and JSON.
#include <random>

#include <gtest/gtest.h>

#include "RecordFixtures.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/DiffRun.h"
#include "Shared/Records/PostInjectionObservation.h"

namespace parlix {
namespace {

using K = DiffRun::Kind;
using test::json;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DiffRunTest, ProducesTheDocumentedRuns) {
  const struct {
    const char* name;
    std::string from, to;
    std::vector<DiffRun> runs;
  } kCases[] = {
      {"both empty", "", "", {}},
      {"equal", "abc", "abc", {{K::equal, "abc"}}},
      {"from empty", "", "x", {{K::insert, "x"}}},
      {"to empty", "x", "", {{K::delete_, "x"}}},
      {"insert inside", "ab", "aXb", {{K::equal, "a"}, {K::insert, "X"}, {K::equal, "b"}}},
      {"tie deletes first", "ab", "ba", {{K::delete_, "a"}, {K::equal, "b"}, {K::insert, "a"}}},
      {"suffix takes last character", "abc", "abXc", {{K::equal, "ab"}, {K::insert, "X"}, {K::equal, "c"}}},
      // Canonically equivalent characters are equal: precomposed and decomposed é.
      {"canonical equivalence", "caf\u00e9!", "cafe\u0301?", {{K::equal, "caf\u00e9"}, {K::delete_, "!"}, {K::insert, "?"}}},
      // A family emoji and a flag are one character each and are never split.
      {"grapheme clusters", "a\U0001F468\u200D\U0001F469\u200D\U0001F467b", "a\U0001F1E8\U0001F1F3b",
       {{K::equal, "a"},
        {K::delete_, "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {K::insert, "\U0001F1E8\U0001F1F3"},
        {K::equal, "b"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DiffRun::diff(c.from, c.to), c.runs);
  }
}

TEST(DiffRunTest, ComparesUpToTheCellCapAndGivesTheCoarsePairAbove) {
  const std::string x = repeat("ab", 250);  // 500 characters
  const std::string y = repeat("ba", 250);
  const auto compared = DiffRun::diff(x, y);
  EXPECT_GT(compared.size(), 2u);  // 500 × 500 cells are compared character by character

  const auto coarse = DiffRun::diff(x, y + "c");  // 500 × 501 cells
  EXPECT_EQ(coarse, (std::vector<DiffRun>{{K::delete_, x}, {K::insert, y + "c"}}));

  // Common prefix and suffix are taken off before the cap applies.
  const auto framed = DiffRun::diff("<" + x + ">", "<" + y + "c>");
  EXPECT_EQ(framed, (std::vector<DiffRun>{{K::equal, "<"}, {K::delete_, x}, {K::insert, y + "c"}, {K::equal, ">"}}));
}

TEST(DiffRunTest, RunsAlwaysSpellBothTextsWithoutEmptyOrRepeatedKinds) {
  std::mt19937 random(7);
  const std::vector<std::string> alphabet = {"a", "b", "c", "中", "文", "\n", "e\u0301"};
  auto randomText = [&] {
    std::string s;
    for (int i = 0, n = static_cast<int>(random() % 12); i < n; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    const std::string a = randomText(), b = randomText();
    SCOPED_TRACE(a + " -> " + b);
    std::string first, second;
    const auto runs = DiffRun::diff(a, b);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_FALSE(runs[i].text.empty());
      if (i > 0) {
        ASSERT_NE(runs[i].kind, runs[i - 1].kind);
      }
      if (runs[i].kind != K::insert) first += runs[i].text;
      if (runs[i].kind != K::delete_) second += runs[i].text;
    }
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, b);
  }
}

TEST(DiffRunTest, JsonUsesRawKindsAndRejectsOthers) {
  EXPECT_EQ(json(DiffRun{K::delete_, "x"}), json::parse(R"({"kind":"delete","text":"x"})"));
  EXPECT_EQ(test::decodeText<DiffRun>(R"({"kind":"insert","text":"y"})"), (DiffRun{K::insert, "y"}));
  EXPECT_THROW(test::decodeText<DiffRun>(R"({"kind":"Insert","text":"y"})"), UnknownRawValueError);
  EXPECT_THROW(test::decodeText<DiffRun>(R"({"kind":"insert"})"), SharedError);
}

TEST(PostInjectionObservationTest, NormalisesOnlyLineBreaks) {
  const struct {
    std::string in, out;
  } kCases[] = {
      {"a\r\nb\r\n", "a\nb"}, {"a\rb\r", "a\nb"}, {"a\n ", "a\n "}, {"\n\na\n\n\n", "\n\na"}, {"a\t \n\nb", "a\t \n\nb"},
  };
  for (const auto& c : kCases) EXPECT_EQ(PostInjectionObservation::normalizedTextForPostInjectionDiff(c.in), c.out);
}

TEST(PostInjectionObservationTest, RecognisesLarkRecipientPlaceholders) {
  const struct {
    const char* name;
    std::string observed;
    std::optional<std::string> bundle;
    bool placeholder;
  } kCases[] = {
      {"lark child bundle, any case", "\n  Send to Alice\nhi", "COM.SS.LARK.MAC", true},
      {"look-alike bundle", "\n  Send to Alice\nhi", "com.ss.larkx", false},
      {"no bundle", "Send to Alice", std::nullopt, false},
      {"other app", "Send to Alice", "com.apple.mail", false},
      {"prefix alone", "发送给", "com.larksuite.feishu", false},
      {"reply prefix with name", "回复 张三", "com.larksuite.feishu", true},
      {"blank first piece", "  \nSend to Bob", "com.larksuite.feishu", false},
      {"reply to", "Reply to team\nok", "com.bytedance.ee.lark", true},
      {"prefix without its blank", "Send toBob", "com.ss.lark", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PostInjectionObservation::isRecipientPlaceholderObservation(c.observed, c.bundle), c.placeholder);
  }
}

TEST(PostInjectionObservationTest, SubstantiveDiffIgnoresLineEndingsAndPlaceholders) {
  EXPECT_EQ(PostInjectionObservation::substantiveDiffRuns("hello", "hello\r\n", std::nullopt), std::nullopt);
  EXPECT_EQ(PostInjectionObservation::substantiveDiffRuns("hi", "发送给 Bob\nhi", std::string("com.ss.lark")),
            std::nullopt);
  const auto runs = PostInjectionObservation::substantiveDiffRuns("hello world\r\n", "hello there\n", std::nullopt);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->front(), (DiffRun{K::equal, "hello "}));
}

TEST(PostInjectionObservationTest, JsonRequiresItsFiveKeys) {
  PostInjectionObservation o;
  o.mode = PostInjectionObservation::Mode::fragment;
  o.status = PostInjectionObservation::Status::edited;
  o.injectedText = "a";
  o.expectedText = "a";
  o.diffRuns = {{K::equal, "a"}};
  EXPECT_EQ(test::roundTrip(o), o);
  EXPECT_EQ(json(o).size(), 5u);

  json withoutObserved = json(o);
  EXPECT_FALSE(withoutObserved.get<PostInjectionObservation>().observedText);
  json withoutRuns = json(o);
  withoutRuns.erase("diffRuns");
  EXPECT_THROW(withoutRuns.get<PostInjectionObservation>(), SharedError);
}

}  // namespace
}  // namespace parlix
