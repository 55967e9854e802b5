// Atomic whole-file writes and no-follow reads.
#include "Platform/Paths/AtomicFile.h"

#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "Platform/Paths/Paths.h"

namespace parlix::platform {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFileTest, WritesPrivateFilesAndReplacesWholeContent) {
  const fs::path file = Paths::dataHome() / "write" / "atomic.txt";
  fs::create_directories(file.parent_path());
  AtomicFile::write(file, "first");
  AtomicFile::write(file, "second, longer");
  EXPECT_EQ(AtomicFile::read(file), "second, longer");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(AtomicFileTest, ReadRefusesLinksAndOversizedFilesAndReportsMissingOnes) {
  const fs::path dir = Paths::dataHome() / "read";
  fs::create_directories(dir);
  std::ofstream(dir / "target") << "secret";
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_THROW(AtomicFile::read(dir / "link"), std::system_error);
  EXPECT_THROW(AtomicFile::read(dir / "target", 3), std::system_error);
  EXPECT_EQ(AtomicFile::read(dir / "missing"), std::nullopt);
}

TEST(AtomicFileTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  const fs::path dir = Paths::dataHome() / "ro";
  fs::create_directories(dir);
  // Renaming a file over a folder fails after the temporary file was written.
  fs::create_directories(dir / "occupied");
  EXPECT_THROW(AtomicFile::write(dir / "occupied", "x"), std::system_error);
  EXPECT_TRUE(fs::is_directory(dir / "occupied"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(AtomicFileTest, RecognisesItsTemporaryNames) {
  EXPECT_TRUE(AtomicFile::isTemporaryName(".A.m4a.tmp-Ab12Cd"));
  EXPECT_FALSE(AtomicFile::isTemporaryName("A.m4a"));
  EXPECT_FALSE(AtomicFile::isTemporaryName(".records-1.tmp"));
}

}  // namespace
}  // namespace parlix::platform
