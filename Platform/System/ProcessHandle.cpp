// Process handles on pidfds.
#include "Platform/System/ProcessHandle.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "Platform/System/ProcessInfo.h"

namespace parlix::platform {

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid) {
  if (pid <= 0) {
    errno = ESRCH;
    return std::nullopt;
  }
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return std::nullopt;
  return ProcessHandle(static_cast<int>(fd), pid);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(std::exchange(other.pid_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int ProcessHandle::signal(int signalNumber) const {
  if (::syscall(SYS_pidfd_send_signal, fd_, signalNumber, nullptr, 0) == 0) return 0;
  return errno;
}

bool ProcessHandle::hasExited() const {
  pollfd entry{fd_, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

std::optional<std::filesystem::path> ProcessHandle::executable() const {
  auto path = ProcessInfo::executablePath(pid_);
  // Read by pid, so it counts only if this very process is still alive afterwards.
  if (!path || hasExited()) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (path->size() > kDeleted.size() && path->ends_with(kDeleted)) path->resize(path->size() - kDeleted.size());
  return std::filesystem::path(*path);
}

std::optional<uid_t> ProcessHandle::userId() const {
  struct stat info {};
  const std::string folder = "/proc/" + std::to_string(pid_);
  if (::stat(folder.c_str(), &info) != 0 || hasExited()) return std::nullopt;
  return info.st_uid;
}

}  // namespace parlix::platform
