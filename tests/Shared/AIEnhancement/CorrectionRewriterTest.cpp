// Filtering corrections for a prompt, standalone matching, the applied-pairs text and
// reading corrections back out of a prompt.
#include <gtest/gtest.h>

#include "Shared/AIEnhancement/AIEnhancementMemoryCorrectionRewriter.h"
#include "Shared/AIEnhancement/AIPromptComposer.h"

namespace parlix {
namespace {

using R = AIEnhancementMemoryCorrectionRewriter;
using C = AIEnhancementMemoryCorrection;

TEST(CorrectionRewriterTest, OnlyUnambiguousUnprotectedWrongFormsSurvive) {
  // "Kubernets" is claimed by two primaries, in different case and spacing.
  const std::vector<C> shared = {{{"Kubernets", "kubectl x"}, "Kubernetes", {}}, {{" kubernets "}, "Kubeflow", {}}};
  EXPECT_EQ(R::unambiguousCorrections(shared, {}), (std::vector<C>{{{"kubectl x"}, "Kubernetes", {}}}));
  // Two corrections of one primary merge into a sorted union.
  const std::vector<C> merged = {{{"Wbeta", "Walpha"}, "Gamma", {"s2"}}, {{"Wdelta"}, "Gamma", {"s1", "s2"}}};
  EXPECT_EQ(R::unambiguousCorrections(merged, {}),
            (std::vector<C>{{{"Walpha", "Wbeta", "Wdelta"}, "Gamma", {"s1", "s2"}}}));
  EXPECT_EQ(R::unambiguousCorrections({merged[0]}, {}), (std::vector<C>{{{"Wbeta", "Walpha"}, "Gamma", {"s2"}}}));
  // A wrong form that is another primary, or protected, goes; so does the chain A → B, B → C.
  const std::vector<C> chain = {{{"Zeta"}, "Theta", {}}, {{"Theta", "Iota"}, "Kappa", {}}};
  EXPECT_EQ(R::unambiguousCorrections(chain, {" IOTA "}), (std::vector<C>{{{"Zeta"}, "Theta", {}}}));
  EXPECT_TRUE(R::unambiguousCorrections({}, {}).empty());
  // Wrong forms the validator refuses never reach the prompt ("然后" is a stop word).
  EXPECT_TRUE(R::unambiguousCorrections({{{"然后"}, "冉后", {}}}, {}).empty());
}

TEST(CorrectionRewriterTest, StandaloneOccurrences) {
  const struct {
    const char* term;
    const char* text;
    bool found;
  } kCases[] = {{"cat", "concatenate cat", true}, {"cat", "concatenate", false}, {"cat", "cat_x", false},
                {"猫", "小猫咪", true},           {"Cat", "cat", false},            {"", "anything", false},
                {"C++", "C++x", true},            {"v1.", "v1.x", true},           {"cat", "中cat中", true},
                {"caf\u00E9", "cafe\u0301!", true}};
  for (const auto& c : kCases) EXPECT_EQ(R::containsStandaloneOccurrence(c.term, c.text), c.found) << c.term << " in " << c.text;
}

TEST(CorrectionRewriterTest, SupportBySourceIgnoresOccurrencesInsideShields) {
  const C correction{{"jason", "jay"}, "JSON", {"Jason Bourne"}};
  EXPECT_TRUE(R::correctionsSupportedBySource({correction}, "ask JASON BOURNE").empty());
  EXPECT_EQ(R::correctionsSupportedBySource({correction}, "jason bourne wrote jason"),
            (std::vector<C>{{{"jason"}, "JSON", {"Jason Bourne"}}}));
  EXPECT_EQ(R::correctionsSupportedBySource({correction}, "jay and Jason Bourne"),
            (std::vector<C>{{{"jay"}, "JSON", {"Jason Bourne"}}}));
}

TEST(CorrectionRewriterTest, AppliedPairsRoundTrip) {
  const std::vector<AIEnhancementAppliedCorrection> pairs = {{"kube", "k8s"}, {"jason", "JSON"}};
  const std::string text = R::encodeAppliedCorrections(pairs);
  EXPECT_EQ(text, "kube\x1Fk8s\x1Ejason\x1FJSON");
  EXPECT_EQ(R::decodeAppliedCorrections(text), pairs);
  EXPECT_EQ(R::decodeAppliedCorrections("a\x1F\x1E\x1F" "b\x1E" "a\x1F" "b\x1F" "c\x1E\x1E" "x\x1Fy"),
            (std::vector<AIEnhancementAppliedCorrection>{{"x", "y"}}));
  EXPECT_TRUE(R::decodeAppliedCorrections(std::nullopt).empty());
  EXPECT_TRUE(R::decodeAppliedCorrections("").empty());
  EXPECT_EQ(R::encodeAppliedCorrections({}), "");
}

TEST(CorrectionRewriterTest, CorrectionsAreReadBackFromAPrompt) {
  const struct {
    const char* line;
    std::optional<C> correction;
  } kLines[] = {
      {"- (none)", std::nullopt},
      {"kube \u2192 k8s", std::nullopt},
      {"- kube k8s", std::nullopt},
      {"-ab\u2192cd", C{{"ab"}, "cd", {}}},
      {"- \"a&amp;lt;\" \u2192 \"b\"", C{{"a&lt;"}, "b", {}}},
      {"- \"x/y\" \u2192 \"z\"", C{{"\"x", "y\""}, "z", {}}},
      {"- \"pa rlix\" / \"p&amp;x\" \u2192 \"Parlix\" (keep intact: the parlix team, P&lt;1&gt;)",
       C{{"pa rlix", "p&x"}, "Parlix", {"the parlix team", "P<1>"}}},
  };
  for (const auto& k : kLines) EXPECT_EQ(R::parseConfirmedCorrectionLine(k.line), k.correction) << k.line;

  // What the prompt builder writes comes back, filtered for safety again.
  const C written{{"kubernets", "然后"}, "Kubernetes", {"kubernets cluster"}};
  const std::string prompt = "intro\n<Confirmed_Corrections>\n" + AIPromptComposer::sessionCorrectionLine(written) +
                             "\r\n- (none)\n\n</confirmed_corrections> tail";
  EXPECT_EQ(R::confirmedCorrections(prompt), (std::vector<C>{{{"kubernets"}, "Kubernetes", {"kubernets cluster"}}}));
  EXPECT_TRUE(R::confirmedCorrections(std::nullopt).empty());
  EXPECT_TRUE(R::confirmedCorrections("<confirmed_corrections>- a \u2192 b").empty());
}

TEST(CorrectionRewriterTest, TheCorrectionLine) {
  EXPECT_EQ(AIPromptComposer::sessionCorrectionLine({{"a<b", "PARLIX_x"}, std::string(210, 'p'), {}}),
            "- \"a&lt;b\" / \"parlix-x\" \u2192 \"" + std::string(200, 'p') + "\"");
  EXPECT_EQ(AIPromptComposer::sessionCorrectionLine({{}, "P", {"s1", "s&2"}}), "-  \u2192 \"P\" (keep intact: s1, s&amp;2)");
}

}  // namespace
}  // namespace parlix
