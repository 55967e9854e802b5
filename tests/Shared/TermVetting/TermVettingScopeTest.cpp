// Evidence sentences of learned terms.
#include <gtest/gtest.h>

#include "Shared/TermVetting/TermVettingScope.h"

namespace parlix {
namespace {

TEST(TermVettingScopeTest, SnippetsAreTheFirstShortSentenceHoldingEachTerm) {
  const std::string text = "第一句话；我们用 kubectl 部署。Kubectl again! " + std::string(241, 'x') + " helm here?" +
                           "short helm line";
  const auto snippets = TermVettingScope::evidenceSnippets({"kubectl", " KUBECTL ", "helm", "C", "absent"}, text);
  EXPECT_EQ(snippets.size(), 2u);
  EXPECT_EQ(snippets.at("kubectl"), "我们用 kubectl 部署");
  EXPECT_EQ(snippets.at("helm"), "short helm line");  // the 241-character sentence is skipped
  EXPECT_EQ(TermVettingScope::evidenceSnippet("absent", text), std::nullopt);
  EXPECT_EQ(TermVettingScope::sentences("a\r\nb。c"), (std::vector<std::string>{"a\r\nb", "c"}));
  EXPECT_TRUE(TermVettingScope::sentences("。！？").empty());

  std::vector<std::string> terms(500, "filler");
  terms.push_back("kubectl");
  EXPECT_TRUE(TermVettingScope::evidenceSnippets(terms, text).empty());
}

}  // namespace
}  // namespace parlix
