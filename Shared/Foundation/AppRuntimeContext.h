// Whether a test runner hosts this process, and the per-process scratch folder of such runs.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace parlix {

// An immutable snapshot. Any thread.
struct AppRuntimeContext {
  std::map<std::string, std::string> environment;
  // The test runner's marker is linked into this process (our test executables define it).
  bool isXCTestCaseLoaded = false;

  // The process's environment and marker, taken afresh.
  static AppRuntimeContext current();
  explicit AppRuntimeContext(std::map<std::string, std::string> environment);

  // Any of "XCTestConfigurationFilePath", "XCTestBundlePath", "XCTestSessionIdentifier"
  // present (whatever its value), or the marker loaded.
  bool isHostedByXCTest() const;

  // The process's scratch folder, made private under the per-user runtime folder with
  // a unique name that begins "ParlixTests-<pid>-". Fixed at first access, which also
  // removes the folders of processes that no longer run; removed at normal exit.
  static std::filesystem::path testScratchDirectory();

  // The clean-up step of the first access, on any parent folder: removes every
  // directory named "ParlixTests-<pid>" or "ParlixTests-<pid>-..." that we own, is not a
  // symbolic link, and whose pid is this process or no longer runs.
  static void removeStaleScratchDirectories(const std::filesystem::path& parent);
};

}  // namespace parlix
