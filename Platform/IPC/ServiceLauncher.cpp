// ServiceLauncher: connect-or-launch under a file lock, and the spawn of a service.
#include "Platform/IPC/ServiceLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "Platform/IPC/IpcError.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Platform/Paths/Paths.h"

extern char** environ;

namespace parlix::platform {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(2);

[[noreturn]] void fail(const ServiceDescriptor& service, std::string reason) {
  throw IpcFailure(IpcError::invalid("service named " + service.name, std::move(reason)));
}

std::string errnoText(int error) { return std::strerror(error); }

constexpr std::array<std::string_view, 30> kPassedNames = {
    "HOME", "USER", "LOGNAME", "SHELL", "PATH", "LANG", "LANGUAGE", "TZ", "TMPDIR",
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER",
    "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE",
    "http_proxy", "https_proxy", "no_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY",
    "XCTestSessionIdentifier", "XCTestConfigurationFilePath", "XCTestBundlePath", "OPENBLAS_NUM_THREADS",
    "OMP_NUM_THREADS"};
constexpr std::array<std::string_view, 7> kPassedPrefixes = {"LC_", "XDG_", "PARLIX_", "ASAN_", "UBSAN_",
                                                             "LSAN_", "TSAN_"};

bool isPassed(std::string_view name) {
  for (auto n : kPassedNames) {
    if (name == n) return true;
  }
  for (auto p : kPassedPrefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

// Reaps the services this process started once they exit, so none stays a zombie. One
// thread, started with the first child and blocked in poll() on the children's pidfds
// and a wake descriptor (signalled for a new child, or to stop); stopped and joined when
// the process exits. A child still running then is left to the system.
class ChildReaper {
 public:
  static ChildReaper& shared() {
    static ChildReaper reaper;
    return reaper;
  }

  void watch(pid_t pid) {
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::lock_guard lock(mutex_);
    children_.emplace_back(pid, std::move(pidfd));
    if (!thread_.joinable()) {
      owner_ = ::getpid();
      thread_ = std::thread(&ChildReaper::run, this);
    }
    signal();
  }

  ~ChildReaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      signal();
    }
    if (!thread_.joinable()) return;
    // A forked child inherits this object but not the thread.
    if (owner_ == ::getpid()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  ChildReaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  }

  void run() {
    std::vector<pollfd> fds;
    while (true) {
      bool everyPidfd = true;
      fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        std::erase_if(children_, [](const auto& child) {
          int status = 0;
          const pid_t r = ::waitpid(child.first, &status, WNOHANG);
          return r == child.first || (r < 0 && errno == ECHILD);
        });
        for (const auto& [pid, pidfd] : children_) {
          if (pidfd) {
            fds.push_back(pollfd{pidfd.get(), POLLIN, 0});
          } else {
            everyPidfd = false;
          }
        }
      }
      // Without a pidfd (an old kernel) a child is looked at twice a second.
      ::poll(fds.data(), fds.size(), everyPidfd ? -1 : 500);
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
    }
  }

  std::mutex mutex_;
  std::vector<std::pair<pid_t, UniqueFd>> children_;
  const UniqueFd wake_;
  bool stopping_ = false;
  pid_t owner_ = 0;
  std::thread thread_;
};

void reapLater(pid_t pid) { ChildReaper::shared().watch(pid); }

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "stopped";
}

}  // namespace

UniqueFd ServiceLauncher::tryConnect(const fs::path& socketPath, int& error) {
  error = 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.native().size() >= sizeof address.sun_path) {
    error = ENAMETOOLONG;
    return {};
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = errno;
    return {};
  }
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    return {};
  }
  return fd;
}

std::vector<std::string> ServiceLauncher::launchEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    if (isPassed(entry.substr(0, eq))) env.emplace_back(entry);
  }
  return env;
}

pid_t ServiceLauncher::spawn(const fs::path& executable, const std::vector<std::string>& arguments,
                             const fs::path& stderrPath) {
  std::vector<std::string> argStore;
  argStore.push_back(executable.string());
  argStore.insert(argStore.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envStore = launchEnvironment();
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  // Nothing of ours leaks into the service, whatever a library forgot to mark close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig = 1; sig < 32; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    throw IpcFailure(IpcError::invalid("service executable " + executable.string(),
                                       "could not start it: " + errnoText(rc)));
  }
  return pid;
}

UniqueFd ServiceLauncher::connectOrLaunch(const ServiceDescriptor& service, std::chrono::milliseconds timeout,
                                          const std::function<bool()>& cancelled) {
  const auto deadline = Clock::now() + timeout;
  const fs::path socketPath = ServiceLocation::socketPath(service.name);
  int error = 0;
  if (auto fd = tryConnect(socketPath, error)) return fd;
  if (error != ENOENT && error != ECONNREFUSED) fail(service, "cannot connect: " + errnoText(error));

  try {
    Paths::ensurePrivateDirectory(Paths::runtimeDir());
    Paths::ensurePrivateDirectory(ServiceLocation::socketFolder());
  } catch (const fs::filesystem_error& e) {
    fail(service, std::string("runtime folder unusable: ") + e.what());
  }
  const fs::path lockPath = ServiceLocation::lockPath(service.name);
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) fail(service, "cannot open the launch lock: " + errnoText(errno));
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) fail(service, "cannot take the launch lock: " + errnoText(errno));
    if (Clock::now() >= deadline) fail(service, "timed out waiting for another launch of the service");
    if (cancelled && cancelled()) fail(service, "connection invalidated while launching");
    std::this_thread::sleep_for(kPollInterval);
  }

  // Whoever held the lock before us may have started it already.
  if (auto fd = tryConnect(socketPath, error)) return fd;

  const fs::path executable = ServiceLocation::executableFolder() / service.executable;
  if (service.executable.empty() || service.executable.find('/') != std::string::npos) {
    fail(service, "invalid executable name '" + service.executable + "'");
  }
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(executable.c_str(), X_OK) != 0) {
    fail(service, "service executable not found: " + executable.string());
  }
  const fs::path stderrPath = ServiceLocation::socketFolder() / (service.name + ".log");
  const pid_t pid = spawn(executable, service.arguments, stderrPath);

  while (true) {
    std::this_thread::sleep_for(kPollInterval);
    if (auto fd = tryConnect(socketPath, error)) {
      reapLater(pid);
      return fd;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      fail(service, executable.filename().string() + " " + exitText(status) + " before it listened");
    }
    if (Clock::now() >= deadline || (cancelled && cancelled())) {
      reapLater(pid);
      fail(service, executable.filename().string() + " did not listen within " + std::to_string(timeout.count()) +
                        " ms");
    }
  }
}

}  // namespace parlix::platform
