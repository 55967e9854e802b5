// The system-log path for real: syslog(3) into a /dev/log socket of the test's own, in a
// private mount namespace so the machine's /dev is untouched.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/LoggingBootstrap.h"

namespace parlix {
namespace {

constexpr int kSkip = 77;

bool enterPrivateDev() {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Without root, a user namespace gives the mount rights.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0;
}

std::string receive(int fd) {
  char buffer[2048];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Runs in the child; returns its exit status.
int childBody() {
  if (!enterPrivateDev()) return kSkip;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/dev/log");
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return kSkip;
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  // The warning is the first p1 line of its category, so the p1 sampler lets it through.
  AppLogger::audio().warning("warning reaches the system log", LogTier::p1);
  AppLogger::vad().info("info p1 stays in the file");
  AppLogger::audio().info("info p0 reaches it too", LogTier::p0);
  LoggingBootstrap::flushLogs();

  const std::string first = receive(fd);
  const std::string second = receive(fd);
  // <priority>: user facility (8) + LOG_ERR (3) = 11, + LOG_INFO (6) = 14.
  if (first.rfind("<11>", 0) != 0 || first.find("warning reaches the system log") == std::string::npos) return 1;
  if (second.rfind("<14>", 0) != 0 || second.find("info p0 reaches it too") == std::string::npos) return 2;
  if (first.find("Logging initialized") != std::string::npos) return 3;
  timeval shortWait{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
  if (!receive(fd).empty()) return 4;  // the p1 info line must not arrive
  return 0;
}

TEST(SystemLogTest, P0AndWarningLinesReachSyslogAsBareMessages) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(childBody());
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no mount namespace available for a private /dev/log";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace parlix
