// Test-host detection and the clean-up of scratch folders.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppRuntimeContext.h"

namespace parlix {
namespace {
namespace fs = std::filesystem;

TEST(AppRuntimeContextTest, HostedByEnvironmentKeyOrMarker) {
  AppRuntimeContext withKey(std::map<std::string, std::string>{{"XCTestBundlePath", ""}});
  EXPECT_TRUE(withKey.isHostedByXCTest());
  AppRuntimeContext empty(std::map<std::string, std::string>{});
  EXPECT_TRUE(empty.isXCTestCaseLoaded);  // our test main links the marker
  EXPECT_TRUE(empty.isHostedByXCTest());
  empty.isXCTestCaseLoaded = false;
  EXPECT_FALSE(empty.isHostedByXCTest());
}

TEST(AppRuntimeContextTest, RemovesOnlyScratchFoldersOfDeadProcesses) {
  const fs::path parent = platform::Paths::cacheHome() / "scratch-test";
  fs::create_directories(parent);
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string alive = std::to_string(getppid());
  for (const std::string& name : std::vector<std::string>{"ParlixTests-abc", "ParlixTests-", "ParlixTests-" + alive, "ParlixTests-" + std::to_string(dead),
        "ParlixTests-" + std::to_string(dead) + "-Xy12Zz", "ParlixTests-+" + std::to_string(getpid()), "Other-1"}) {
    fs::create_directories(parent / name);
  }
  fs::create_symlink(parent / "ParlixTests-abc", parent / ("ParlixTests-" + std::to_string(dead) + "-link"));
  AppRuntimeContext::removeStaleScratchDirectories(parent);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(parent)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"ParlixTests-abc", "ParlixTests-", "ParlixTests-" + alive, "Other-1",
                                         "ParlixTests-" + std::to_string(dead) + "-link"}));
}

TEST(AppRuntimeContextTest, ScratchDirectoryIsStableAndPrivate) {
  const auto a = AppRuntimeContext::testScratchDirectory();
  const auto b = AppRuntimeContext::testScratchDirectory();
  EXPECT_EQ(a, b);
  EXPECT_TRUE(fs::is_directory(a));
  EXPECT_EQ(a.filename().string().rfind("ParlixTests-" + std::to_string(getpid()) + "-", 0), 0u);
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace parlix
