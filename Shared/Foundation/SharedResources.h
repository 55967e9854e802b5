// Finding the Shared library's resource folder ("Shared_Shared.bundle") beside the program.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace parlix {

// Any thread; the folder is looked up once per process.
class SharedResources {
 public:
  static constexpr const char* kBundleName = "Shared_Shared.bundle";

  // The resource folder. A program without it is a broken installation: the process stops
  // with "unable to find bundle named Shared_Shared".
  static const std::filesystem::path& bundle();

  // Where to look, in order: the installation's resource folder (<program dir>/../share/parlix)
  // and the program's own folder. Folders that do not exist are skipped.
  static std::vector<std::filesystem::path> candidates();
  // The first candidate that holds the bundle folder.
  static std::optional<std::filesystem::path> findBundle(const std::vector<std::filesystem::path>& candidates);
};

}  // namespace parlix
