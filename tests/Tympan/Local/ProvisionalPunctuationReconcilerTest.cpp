// Provisional sentence periods turned into commas.
#include <gtest/gtest.h>

#include "Tympan/Local/ProvisionalPunctuationReconciler.h"

namespace parlix {
namespace {

ProvisionalPunctuationReconciler observed(std::initializer_list<const char*> candidates) {
  ProvisionalPunctuationReconciler reconciler;
  for (const char* candidate : candidates) reconciler.observe(candidate);
  return reconciler;
}

TEST(ProvisionalPunctuationReconcilerTest, ConfirmsPeriodsTheNextCandidateWentPast) {
  const struct {
    const char* name;
    std::initializer_list<const char*> candidates;
    std::size_t confirmed;
  } kCases[] = {
      {"continued", {"今天开会。", "今天开会。下午"}, 1},
      {"full stop", {"we met.", "we met. Then"}, 1},
      {"repeated", {"今天开会。", "今天开会。"}, 0},
      {"period dropped later", {"今天开会。", "今天开会下午"}, 1},
      {"commas read alike", {"今天，开会。", "今天,开会.下午"}, 1},
      {"no period held", {"今天开会", "今天开会。下午"}, 0},
      {"blank candidate", {"今天开会。", "  ", "今天开会。下午"}, 1},
      {"one more character only", {"今天开会。", "今天开会下"}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(observed(c.candidates).confirmedProvisional.size(), c.confirmed);
  }
}

TEST(ProvisionalPunctuationReconcilerTest, ReconcilesOnlyPeriodsThatTextFollows) {
  const auto chinese = observed({"今天开会。", "今天开会。下午"});
  EXPECT_EQ(chinese.reconcile("今天开会。下午"), "今天开会，下午");
  EXPECT_EQ(chinese.reconcile("今天开会。"), "今天开会。");
  EXPECT_EQ(chinese.reconcile("今天开会。 "), "今天开会。 ");
  const auto english = observed({"we met.", "we met. Then"});
  EXPECT_EQ(english.reconcile("we met. Then"), "we met, Then");
  EXPECT_EQ(ProvisionalPunctuationReconciler().reconcile("a。b"), "a。b");

  // Pairs are searched in confirmation order, each after the previous one's match.
  auto two = observed({"甲。", "甲。乙。", "甲。乙。丙"});
  ASSERT_EQ(two.confirmedProvisional.size(), 2u);
  // The second core holds the first pair's period, which the first match has passed.
  EXPECT_EQ(two.reconcile("甲。乙。丙"), "甲，乙。丙");
  ProvisionalPunctuationReconciler reversed;
  reversed.confirmedProvisional = {{"乙", "。"}, {"甲", "。"}};
  EXPECT_EQ(reversed.reconcile("甲。乙。丙"), "甲。乙，丙");
}

}  // namespace
}  // namespace parlix
