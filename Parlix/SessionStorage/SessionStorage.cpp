// The storage role's default for listing existing audio files.
#include "Parlix/SessionStorage/SessionStorage.h"

namespace parlix {

awaitable<std::set<std::string>> SessionStorage::existingAudioPaths(std::vector<std::string> paths) {
  std::set<std::string> existing;
  for (const auto& path : std::set<std::string>(paths.begin(), paths.end())) {
    if (co_await audioExists(path)) existing.insert(path);
  }
  co_return existing;
}

}  // namespace parlix
