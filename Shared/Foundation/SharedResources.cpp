// SharedResources: the resource folder lookup.
#include "Shared/Foundation/SharedResources.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Platform/System/ProcessInfo.h"

namespace parlix {
namespace fs = std::filesystem;

std::vector<fs::path> SharedResources::candidates() {
  const auto executable = platform::ProcessInfo::currentExecutablePath();
  if (!executable) return {};
  const fs::path folder = fs::path(*executable).parent_path();
  return {folder.parent_path() / "share" / "parlix", folder};
}

std::optional<fs::path> SharedResources::findBundle(const std::vector<fs::path>& candidates) {
  std::error_code ec;
  for (const auto& candidate : candidates) {
    if (!fs::is_directory(candidate, ec)) continue;
    const fs::path bundle = candidate / kBundleName;
    if (fs::is_directory(bundle, ec)) return bundle;
  }
  return std::nullopt;
}

const fs::path& SharedResources::bundle() {
  static std::once_flag once;
  static fs::path* found = nullptr;
  std::call_once(once, [] {
    auto bundle = findBundle(candidates());
    if (!bundle) {
      std::fputs("unable to find bundle named Shared_Shared\n", stderr);
      std::abort();
    }
    found = new fs::path(std::move(*bundle));
  });
  return *found;
}

}  // namespace parlix
