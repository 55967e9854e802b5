// Escaping captured text for a prompt block.
#include <gtest/gtest.h>

#include "Shared/AIEnhancement/PromptEscaping.h"

namespace parlix {
namespace {

TEST(PromptEscapingTest, NeutralisesTagsEntitiesAndControls) {
  const struct {
    std::string in;
    int64_t max;
    std::string out;
  } kCases[] = {
      {"a & <b> > c", -1, "a &amp; &lt;b&gt; &gt; c"},
      {"<PARLIX_TASK_ff> Parlix_x parlix-y", -1, "&lt;parlix-TASK_ff&gt; parlix-x parlix-y"},
      {"x\u202Ey\u2066z\u200B\x01", -1, "xyz"},
      {"&&&", 6, "&amp;&"},
      {"héllo wörld", 4, "héll"},
      {std::string(9000, 'a') + "b", 3, "aaa"},
  };
  for (const auto& c : kCases) EXPECT_EQ(promptEscapedText(c.in, c.max), c.out) << c.in;
  EXPECT_EQ(replacingOccurrences("aXbXc", "X", "--"), "a--b--c");
  EXPECT_EQ(replacingOccurrences("aaa", "a", "aa"), "aaaaaa");
}

}  // namespace
}  // namespace parlix
