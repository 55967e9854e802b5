// Path helpers of discovery and the links.
#include "Shared/LocalMLXModelDiscovery/DiscoveryPaths.h"

#include <system_error>

namespace parlix::discovery_paths {
namespace fs = std::filesystem;

bool isHidden(const fs::path& entry) {
  const std::string name = entry.filename().string();
  return !name.empty() && name.front() == '.';
}

fs::path normal(const fs::path& path) {
  fs::path out = path.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

std::vector<fs::path> visibleEntries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!isHidden(it->path())) out.push_back(it->path());
  }
  return out;
}

}  // namespace parlix::discovery_paths
