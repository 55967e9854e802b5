// Folded keys of names and terms, and canonical project tags.
#include <gtest/gtest.h>

#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Perception/ProjectTagDeriver.h"

namespace parlix {
namespace {

TEST(PerceptionHelpersTest, FoldedKeysTrimRemoveControlsNormaliseAndLowerCase) {
  EXPECT_EQ(MemoryEntityNormalizer::foldedKey("  ＡＢＣ  "), "abc");
  EXPECT_EQ(MemoryEntityNormalizer::foldedKey("Straße"), "straße");
  EXPECT_EQ(MemoryEntityNormalizer::foldedKey("\u2068 Bob"), " bob");  // the blank was not at the edge
  EXPECT_EQ(MemoryEntityNormalizer::removingBidiControls("\u2068Bob\u2069"), "Bob");
  EXPECT_EQ(MemoryEntityNormalizer::removingBidiControls("a\u200Bb"), "a\u200Bb");
  EXPECT_EQ(ProjectTagDeriver::canonicalTag(" \n"), std::nullopt);
  EXPECT_EQ(ProjectTagDeriver::canonicalTag(" Parlix "), "Parlix");
  EXPECT_EQ(ProjectTagDeriver::canonicalTag(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace parlix
