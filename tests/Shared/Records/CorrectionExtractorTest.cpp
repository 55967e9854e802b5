// Edit clusters, candidate pairs, the length-ratio test and the learnable-edit test.
#include <gtest/gtest.h>

#include "Shared/Records/CorrectionExtractor.h"

namespace parlix {
namespace {

TEST(CorrectionExtractorTest, LengthRatioDependsOnScripts) {
  const struct {
    const char* wrong;
    const char* correct;
    bool plausible;
  } kCases[] = {
      {"派乐思", "parlix", true},    // cross script: twice 3 is 6
      {"派乐思", "parlixx", false},
      {"abcd", "abcdef", true},      // same script: three times 4 is twice 6
      {"abcd", "abcdefg", false},
      {"ab", "中文ab", false},       // the correct form mixes scripts
      {"a中", "ab", false},          // exactly one side has Han
      {"", "a", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.wrong) + " -> " + c.correct);
    EXPECT_EQ(CorrectionExtractor::isPlausibleLengthRatio(c.wrong, c.correct), c.plausible);
  }
}

TEST(CorrectionExtractorTest, ClustersExtendToWholeWords) {
  // Swapping two letters inside a word: the runs split the word, the pair is the whole word.
  const auto runs = DiffRun::diff("I use parlex daily", "I use pralex daily");
  const auto clusters = CorrectionExtractor::editClusters(runs);
  ASSERT_EQ(clusters.size(), 1u);
  const auto pair = CorrectionExtractor::candidatePair(clusters[0], 1, 40);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->wrong, "parlex");
  EXPECT_EQ(pair->correct, "pralex");
}

TEST(CorrectionExtractorTest, LearnableEditsAreFewSmallCorrections) {
  auto learnable = [](const char* from, const char* to) {
    return CorrectionExtractor::isLearnableEdit(DiffRun::diff(from, to), 1, 40, 8, 4);
  };
  EXPECT_TRUE(learnable("I use parlex daily", "I use Parlix daily"));
  EXPECT_TRUE(learnable("我用派乐思写代码", "我用Parlix写代码"));
  EXPECT_FALSE(learnable("hello world", "Hello world"));            // case only
  EXPECT_FALSE(learnable("a b c d e f g h i", "A B C D E F G H I"));  // no pair at all
  EXPECT_FALSE(learnable("aa bb cc dd ee", "ax bx cx dx ex"));      // five distinct pairs
  EXPECT_TRUE(learnable("aa bb cc dd", "ax bx cx dx"));              // four
  EXPECT_FALSE(learnable("send the report", "please do not"));
  EXPECT_FALSE(CorrectionExtractor::isLearnableEdit({}, 1, 40, 8, 4));
  EXPECT_FALSE(CorrectionExtractor::isLearnableEdit({{DiffRun::Kind::insert, ""}}, 1, 40, 8, 4));
}

}  // namespace
}  // namespace parlix
