// The resource folder lookup.
#include <gtest/gtest.h>

#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/SharedResources.h"

namespace parlix {
namespace {
namespace fs = std::filesystem;

TEST(SharedResourcesTest, FirstCandidateHoldingTheBundleWins) {
  const fs::path root = platform::Paths::cacheHome() / "resources";
  const fs::path first = root / "share", second = root / "bin", missing = root / "none";
  fs::create_directories(first / SharedResources::kBundleName);
  fs::create_directories(second / SharedResources::kBundleName);
  EXPECT_EQ(SharedResources::findBundle({missing, first, second}), first / SharedResources::kBundleName);
  fs::remove_all(first / SharedResources::kBundleName);
  EXPECT_EQ(SharedResources::findBundle({missing, first, second}), second / SharedResources::kBundleName);
  EXPECT_EQ(SharedResources::findBundle({missing}), std::nullopt);
}

TEST(SharedResourcesTest, BuildPlacesTheBundleBesideThePrograms) {
  EXPECT_TRUE(fs::is_directory(SharedResources::bundle() / "Scenarios"));
  EXPECT_EQ(&SharedResources::bundle(), &SharedResources::bundle());
}

}  // namespace
}  // namespace parlix
