// main() of every test executable: marks the process as a test host and gives it a
// private home, so no test reads or writes the user's real settings, logs or data.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" const char ParlixTestHostMarker = 1;

namespace {

std::string gHome;

void removeHome() {
  if (gHome.empty() || std::getenv("PARLIX_KEEP_TEST_HOME")) return;
  std::error_code ec;
  std::filesystem::remove_all(gHome, ec);
}

void makePrivateHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/parlix-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  gHome = pattern;
  const std::pair<const char*, const char*> dirs[] = {
      {"HOME", "/home"}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"},
      {"XDG_STATE_HOME", "/state"}, {"XDG_CACHE_HOME", "/cache"}, {"XDG_RUNTIME_DIR", "/run"}};
  for (const auto& [name, sub] : dirs) {
    const std::string path = gHome + sub;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ::setenv(name, path.c_str(), 1);
  }
  // Child processes the tests start count as hosted too.
  ::setenv("XCTestSessionIdentifier", "parlix-tests", 1);
  std::atexit(removeHome);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  // Listing tests (CTest's discovery) needs no home.
  if (!::testing::GTEST_FLAG(list_tests)) makePrivateHome();
  return RUN_ALL_TESTS();
}
