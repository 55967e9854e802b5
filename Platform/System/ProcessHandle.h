// A handle on one process that stays bound to it: signals sent through the handle can never
// reach another process that later gets the same pid.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace parlix::platform {

// Move-only; closes its descriptor when destroyed. Not thread-safe: one owner at a time.
class ProcessHandle {
 public:
  // A handle on the process that has `pid` now; nullopt (with errno set) when there is
  // none (ESRCH) or it cannot be opened.
  static std::optional<ProcessHandle> open(pid_t pid);

  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  pid_t pid() const { return pid_; }
  // 0 when sent, else the errno (ESRCH once the process has exited).
  int signal(int signalNumber) const;
  // True once the process has exited (it may not be reaped yet).
  bool hasExited() const;
  // The program the process runs, read while the handle proves it is still this process;
  // nullopt when it has exited or cannot be read. A binary replaced on disk since it
  // started reads as the path it was started from.
  std::optional<std::filesystem::path> executable() const;
  // The user the process runs as (the owner of its /proc entry), read the same way.
  std::optional<uid_t> userId() const;

 private:
  ProcessHandle(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  int fd_ = -1;
  pid_t pid_ = 0;
};

}  // namespace parlix::platform
