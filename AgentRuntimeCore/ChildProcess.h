// ChildProcess: one program we started, without a shell, held by a pidfd so that
// signals reach only that process and its end can be awaited and reaped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentRuntimeCore/AgentTask.h"
#include "Platform/IPC/UniqueFd.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"

namespace parlix {

// The program could not be started; what() is the system's description of the cause.
class ChildProcessError : public Error {
 public:
  using Error::Error;
};

// Create with spawn(). Any thread.
class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
 public:
  struct Spec {
    std::filesystem::path executable;   // run as given (no search); also argv[0]
    std::vector<std::string> arguments;  // without the program name
    // The whole environment of the child: nothing of ours is passed besides these.
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> workingDirectory;  // none: ours
    // Descriptors that become the child's 0, 1 and 2; -1 gives the null device.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
  };

  // Starts the program in a session of its own, with default signal handling and no
  // descriptor of ours beyond the three given. Its end is watched on `executor`; the
  // object stays alive until the end has been seen, so the child is always reaped.
  // Throws ChildProcessError.
  static std::shared_ptr<ChildProcess> spawn(asio::any_io_executor executor, const Spec& spec);

  pid_t pid() const { return pid_; }
  // Sends `signal` to this child only. False once it has been reaped or on failure.
  bool signal(int signal) const;
  bool hasExited() const { return status_->isSet(); }
  // The exit status, or the number of the signal that ended the child.
  awaitable<int> exitStatus() { return status_->wait(); }
  // The exit status, waiting at most `seconds`; nothing when the child still runs.
  awaitable<std::optional<int>> exitStatus(double seconds);

 private:
  ChildProcess(pid_t pid, platform::UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  void watch(asio::any_io_executor executor);

  pid_t pid_;
  platform::UniqueFd pidfd_;
  std::shared_ptr<AsyncResult<int>> status_ = std::make_shared<AsyncResult<int>>();
};

}  // namespace parlix
