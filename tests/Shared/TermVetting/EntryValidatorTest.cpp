// The text gates of memory entries.
#include <gtest/gtest.h>

#include "Shared/TermVetting/EntryValidator.h"

namespace parlix {
namespace {

using V = EntryValidator;
using G = TermValueGateResult;

TEST(EntryValidatorTest, ValueGate) {
  const struct {
    const char* term;
    G result;
  } kCases[] = {{"", G::lowBiasValue},       {"  ", G::lowBiasValue},      {"API", G::lowBiasValue},
                {"Token", G::lowBiasValue},  {"数据", G::lowBiasValue},     {"三个", G::lowBiasValue},
                {"A1", G::lowBiasValue},     {"B", G::lowBiasValue},        {"readme.md", G::lowBiasValue},
                {"ABC", G::allowed},         {"a1", G::allowed},            {"12", G::lowBiasValue},
                {".gitignore", G::allowed},  {"Node.js", G::lowBiasValue},  {"Kubernetes", G::allowed}};
  for (const auto& c : kCases) EXPECT_EQ(V::termValueGate(c.term), c.result) << c.term;
  EXPECT_EQ(V::termValueGate("guard", EntrySource::vibeCoding), G::lowBiasValue);
  EXPECT_EQ(V::termValueGate("timestamp", EntrySource::vibeCoding), G::lowBiasValue);
  EXPECT_EQ(V::termValueGate("guard", EntrySource::manual), G::allowed);
  EXPECT_FALSE(V::isFileOrPathLikeTerm("TCP/IP"));
  EXPECT_TRUE(V::isFileOrPathLikeTerm("foo/bar"));
  EXPECT_TRUE(V::isFileOrPathLikeTerm("a/b/c"));
  EXPECT_TRUE(V::isFileOrPathLikeTerm("C:\\dir"));
  EXPECT_TRUE(V::isFileOrPathLikeTerm("(src/app)"));
  EXPECT_TRUE(V::isNumericEnumerationFragment("两万"));
  EXPECT_FALSE(V::isNumericEnumerationFragment("第一"));
}

TEST(EntryValidatorTest, SafeWrongForms) {
  EXPECT_TRUE(V::safeCorrectionWrongForms("GitHub", {"github"}).empty());
  EXPECT_TRUE(V::safeCorrectionWrongForms("ab", {"abcdefg"}).empty());  // ratio 3.5
  EXPECT_TRUE(V::safeCorrectionWrongForms("ab", {"xyzuvw"}).size() == 1);  // ratio 3
  EXPECT_TRUE(V::safeCorrectionWrongForms("然后", {"冉后"}).empty());
  EXPECT_EQ(V::safeCorrectionWrongForms("Kubernetes", {" kubernets ", "KUBERNETS", "k8s!", "<x>", "ok"}),
            std::vector<std::string>{"kubernets"});
  EXPECT_FALSE(V::isAcceptableForPromotion("然后", {}, {"冉后"}));
  EXPECT_TRUE(V::isAcceptableForPromotion("Parlix", {"parlix app"}, {}));
  EXPECT_FALSE(V::isAcceptableForPromotion("Parlix 🎉", {}, {}));
}

TEST(EntryValidatorTest, BiasTermFilters) {
  EXPECT_EQ(V::safeTrustedASRBiasTerms({"token", "Data", "data"}), (std::vector<std::string>{"token", "Data"}));
  EXPECT_EQ(V::safeASRBiasTerms({"token", "data", " <tag> ", "a\nb", "100"}), std::vector<std::string>{"data"});
  EXPECT_EQ(V::dropHighEntropyTerms({"abcdefghijklmnop", "aaaaaaaaaaaaaaaa", "abc-defghijklmnop", "short"}, 16),
            (std::vector<std::string>{"aaaaaaaaaaaaaaaa", "abc-defghijklmnop", "short"}));
}

}  // namespace
}  // namespace parlix
