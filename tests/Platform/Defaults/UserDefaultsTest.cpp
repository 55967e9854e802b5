// Settings files: typed reads, atomic writes, concurrent writers, broken files.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Paths/Paths.h"

namespace parlix::platform {
namespace {
namespace fs = std::filesystem;

TEST(UserDefaultsTest, TypedReadsCountOnlyTheirOwnType) {
  UserDefaults d("com.tovan.parlix.test");
  d.set("flag", true);
  d.set("number", 1);
  d.set("ratio", 0.5);
  d.set("name", "x");
  EXPECT_EQ(d.boolValue("flag"), true);
  EXPECT_EQ(d.boolValue("number"), std::nullopt);
  EXPECT_EQ(d.integerValue("number"), 1);
  EXPECT_EQ(d.integerValue("ratio"), std::nullopt);
  EXPECT_EQ(d.doubleValue("number"), 1.0);
  EXPECT_EQ(d.stringValue("name"), "x");
  EXPECT_EQ(d.stringValue("missing"), std::nullopt);
  d.remove("flag");
  EXPECT_EQ(d.boolValue("flag"), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(d.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UserDefaultsTest, ConcurrentWritersInSeveralProcessesLoseNoKey) {
  constexpr int kProcesses = 4, kKeys = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      UserDefaults d("com.tovan.parlix.race");
      for (int k = 0; k < kKeys; ++k) d.set("p" + std::to_string(p) + "k" + std::to_string(k), k);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(UserDefaults("com.tovan.parlix.race").dictionary().size(), std::size_t(kProcesses * kKeys));
}

TEST(UserDefaultsTest, BrokenFileReadsEmptyAndIsKeptAsideBeforeTheNextWrite) {
  UserDefaults d("com.tovan.parlix.broken");
  fs::create_directories(d.file().parent_path());
  std::ofstream(d.file()) << "{ not json";
  EXPECT_EQ(d.boolValue("x"), std::nullopt);
  EXPECT_TRUE(d.loadError());
  d.set("x", true);
  EXPECT_EQ(d.boolValue("x"), true);
  std::ifstream kept(d.file().string() + ".corrupt");
  std::string content((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(content, "{ not json");
}

}  // namespace
}  // namespace parlix::platform
