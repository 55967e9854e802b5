// ChildProcess: posix_spawn with an explicit environment, pidfd signals and reaping.
#include "AgentRuntimeCore/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "Shared/Foundation/Timeout.h"

namespace parlix {
namespace {

// Through syscall(): this C library's <sys/pidfd.h> declares these without C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Holds the spawn attributes and file actions for the length of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void standardStream(int target, int source, int nullFlags) {
    if (source >= 0) {
      posix_spawn_file_actions_adddup2(&actions, source, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullFlags, 0);
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::spawn(asio::any_io_executor executor, const Spec& spec) {
  std::vector<std::string> argStore{spec.executable.string()};
  argStore.insert(argStore.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argStore) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [key, value] : spec.environment) envStore.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  setup.standardStream(0, spec.standardInput, O_RDONLY);
  setup.standardStream(1, spec.standardOutput, O_WRONLY);
  setup.standardStream(2, spec.standardError, O_WRONLY);
  // Nothing of ours leaks into the tool, whatever a library forgot to mark close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (spec.workingDirectory) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.workingDirectory->c_str());
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, spec.executable.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) throw ChildProcessError(std::strerror(rc));
  // The child is ours and not yet reaped, so its pid cannot have been reused.
  platform::UniqueFd pidfd(pidfdOpen(pid));
  if (!pidfd) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw ChildProcessError(std::strerror(error));
  }
  auto child = std::shared_ptr<ChildProcess>(new ChildProcess(pid, std::move(pidfd)));
  try {
    child->watch(std::move(executor));
  } catch (const ChildProcessError&) {
    child->signal(SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw;
  }
  return child;
}

void ChildProcess::watch(asio::any_io_executor executor) {
  auto descriptor = std::make_shared<asio::posix::stream_descriptor>(executor);
  const int watched = ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0);
  if (watched < 0) throw ChildProcessError(std::strerror(errno));
  descriptor->assign(watched);
  // A pidfd turns readable when its process has ended.
  descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                         [self = shared_from_this(), descriptor](boost::system::error_code ec) {
                           // Without the readiness (the loop is going away) only a child that has
                           // already ended is reaped: never block here.
                           siginfo_t info{};
                           int rc;
                           do {
                             rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(self->pidfd_.get()),
                                           &info, WEXITED | (ec ? WNOHANG : 0));
                           } while (rc != 0 && errno == EINTR);
                           if (rc == 0 && info.si_pid == 0) return;
                           self->status_->setValue(rc == 0 ? info.si_status : -1);
                         });
}

bool ChildProcess::signal(int signal) const {
  if (hasExited()) return false;
  return pidfdSendSignal(pidfd_.get(), signal) == 0;
}

awaitable<std::optional<int>> ChildProcess::exitStatus(double seconds) {
  const auto milliseconds = static_cast<int64_t>(seconds * 1000.0);
  co_return co_await withTimeoutOrNil(milliseconds, status_->wait());
}

}  // namespace parlix
