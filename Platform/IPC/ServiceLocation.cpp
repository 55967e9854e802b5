// ServiceLocation: runtime paths of named services and the install folder.
#include "Platform/IPC/ServiceLocation.h"

#include <sys/un.h>

#include <cstdlib>
#include <optional>

#include "Platform/IPC/IpcError.h"
#include "Platform/Paths/Paths.h"
#include "Platform/System/ProcessInfo.h"

namespace parlix::platform {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> testServiceFolder() {
#ifdef PARLIX_TEST_BUILD
  const char* value = std::getenv("PARLIX_TEST_SERVICE_DIR");
  if (value && *value && fs::path(value).is_absolute()) return fs::weakly_canonical(value);
#endif
  return std::nullopt;
}

void requireName(std::string_view name) {
  if (!ServiceLocation::isValidServiceName(name)) {
    throw IpcFailure(IpcError::invalid("service named " + std::string(name), "invalid service name"));
  }
}

}  // namespace

bool ServiceLocation::isValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

fs::path ServiceLocation::socketFolder() { return Paths::runtimeDir() / "services"; }

fs::path ServiceLocation::socketPath(std::string_view serviceName) {
  requireName(serviceName);
  fs::path path = socketFolder() / (std::string(serviceName) + ".sock");
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    throw IpcFailure(IpcError::invalid("service named " + std::string(serviceName),
                                       "socket path too long: " + path.native()));
  }
  return path;
}

fs::path ServiceLocation::lockPath(std::string_view serviceName) {
  requireName(serviceName);
  return socketFolder() / (std::string(serviceName) + ".lock");
}

fs::path ServiceLocation::installFolder() {
  const auto self = ProcessInfo::currentExecutablePath();
  if (!self) return {};
  return fs::path(*self).parent_path();
}

fs::path ServiceLocation::executableFolder() {
  if (auto test = testServiceFolder()) return *test;
  return installFolder();
}

std::vector<fs::path> ServiceLocation::trustedFolders() {
  std::vector<fs::path> folders;
  if (auto install = installFolder(); !install.empty()) folders.push_back(fs::weakly_canonical(install));
  if (auto test = testServiceFolder()) folders.push_back(*test);
  return folders;
}

}  // namespace parlix::platform
