// XDG folders, private directories and paths kept inside their folder.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/Paths/Paths.h"

namespace parlix::platform {
namespace {
namespace fs = std::filesystem;

TEST(PathsTest, XdgVariablesWinUnlessEmptyOrRelative) {
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(Paths::configHome(), fs::path("/x/config/parlix"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(Paths::configHome(), Paths::home() / ".config/parlix");
  ::setenv("XDG_STATE_HOME", "", 1);
  EXPECT_EQ(Paths::logs(), Paths::home() / ".local/state/parlix/logs");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(Paths::runtimeDir(), fs::path("/tmp/parlix-" + std::to_string(getuid())));
}

TEST(PathsTest, PrivateDirectoryIsMadeOwnerOnlyAndRefusesLinks) {
  const fs::path dir = Paths::home() / "a/b/private";
  Paths::ensurePrivateDirectory(dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(dir.c_str(), 0755);
  Paths::ensurePrivateDirectory(dir);
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::create_directory_symlink(dir, Paths::home() / "link");
  EXPECT_THROW(Paths::ensurePrivateDirectory(Paths::home() / "link"), fs::filesystem_error);
}

TEST(PathsTest, ResolveInsideRejectsEscapes) {
  const fs::path base = "/data/models";
  const struct {
    const char* relative;
    std::optional<fs::path> expected;
  } kCases[] = {
      {"qwen3/0.6b", fs::path("/data/models/qwen3/0.6b")},
      {"a/../b", fs::path("/data/models/b")},
      {"../etc", std::nullopt},
      {"a/../../x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(Paths::resolveInside(base, c.relative), c.expected);
  }
}

}  // namespace
}  // namespace parlix::platform
