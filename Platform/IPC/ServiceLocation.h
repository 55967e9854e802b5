// Where named services live: their sockets and launch locks in the private runtime
// folder, and the install folder whose executables are ours.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace parlix::platform {

// Stateless; reads the environment afresh. Any thread.
class ServiceLocation {
 public:
  // Letters, digits, '.', '-' and '_', 1 to 100 characters: never a path.
  static bool isValidServiceName(std::string_view name);

  // Paths::runtimeDir()/services, mode 0700. Not created here.
  static std::filesystem::path socketFolder();
  // The socket and launch lock of a service. Throw IpcFailure(invalid) for a bad name or
  // a socket path longer than a Unix socket address holds.
  static std::filesystem::path socketPath(std::string_view serviceName);
  static std::filesystem::path lockPath(std::string_view serviceName);

  // The folder of this process's executable: the app and the services lie there.
  static std::filesystem::path installFolder();
  // Where launch on demand takes service executables from: the install folder. Test
  // builds honour PARLIX_TEST_SERVICE_DIR instead when it is set to an absolute path;
  // other builds never take a path from the environment.
  static std::filesystem::path executableFolder();
  // Folders whose executables count as ours for peer checks: the install folder, and in
  // test builds the PARLIX_TEST_SERVICE_DIR folder as well.
  static std::vector<std::filesystem::path> trustedFolders();
};

}  // namespace parlix::platform
