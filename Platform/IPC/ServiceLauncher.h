// Launch on demand: connect to a named service, starting its executable when nothing
// listens, so that racing clients start one copy.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/IPC/UniqueFd.h"

namespace parlix::platform {

// How a named service is reached and, when it is not running, started.
struct ServiceDescriptor {
  std::string name;                    // "com.tovan.parlix.asr"
  std::string executable;              // a file name in ServiceLocation::executableFolder()
  std::vector<std::string> arguments;  // after argv[0]; empty for the real services
};

// Stateless. Any thread; the calls block for up to their time-out.
class ServiceLauncher {
 public:
  // A connected stream socket to the service. When nothing listens: takes the service's
  // launch lock (flock on a file in the socket folder), checks again, starts the
  // executable and waits until it listens, all within `timeout`. `cancelled` is polled
  // while waiting. Throws IpcFailure(invalid) naming the cause.
  static UniqueFd connectOrLaunch(const ServiceDescriptor& service, std::chrono::milliseconds timeout,
                                  const std::function<bool()>& cancelled = {});

  // A connected socket, or an invalid one with `error` set to the errno of the failure.
  static UniqueFd tryConnect(const std::filesystem::path& socketPath, int& error);

  // The environment a launched service gets: only the variables a service needs (home,
  // locale, XDG folders, display and bus, proxies and certificates, PARLIX_*, the test
  // host markers), never loader or preload variables.
  static std::vector<std::string> launchEnvironment();

  // Starts `executable` with posix_spawn: explicit environment, its own session, stdin
  // and stdout on /dev/null, stderr appended to `stderrPath`, no other inherited
  // descriptors, default signal handling. Throws IpcFailure(invalid).
  static pid_t spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const std::filesystem::path& stderrPath);
};

}  // namespace parlix::platform
