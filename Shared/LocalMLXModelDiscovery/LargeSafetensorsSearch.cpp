// Finding large weight files on the machine: plocate's index where plocate is installed,
// else a bounded walk of the home folder.
#include "Shared/LocalMLXModelDiscovery/LocalMLXModelDiscovery.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "Platform/Paths/Paths.h"
#include "Shared/Text/FinderOrder.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLocateOutputBytes = 64u << 20;

bool hasSafetensorsSuffix(const std::string& name) {
  constexpr std::string_view kSuffix = ".safetensors";
  if (name.size() < kSuffix.size()) return false;
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[name.size() - kSuffix.size() + i]);
    if (std::tolower(c) != kSuffix[i]) return false;
  }
  return true;
}

bool isLargeRegularFile(const fs::path& path, int64_t minimumBytes) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > minimumBytes;
}

std::vector<fs::path> sortedUnique(std::vector<fs::path> paths) {
  std::set<std::string> seen;
  std::vector<fs::path> out;
  for (auto& p : paths) {
    fs::path n = p.lexically_normal();
    if (seen.insert(n.string()).second) out.push_back(std::move(n));
  }
  std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return FinderOrder::less(a.string(), b.string());
  });
  return out;
}

// Runs the locate program (no shell, fixed arguments, a minimal environment) and reads its
// NUL-separated output until it ends, the output cap is reached or the deadline passes.
std::optional<std::string> runLocate(const fs::path& executable, Clock::time_point deadline) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string program = executable.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--ignore-case"),
                  const_cast<char*>("--basename"),    const_cast<char*>("--null"),
                  const_cast<char*>("--regex"),       const_cast<char*>("\\.safetensors$"),
                  nullptr};
  char* envp[] = {const_cast<char*>("LC_ALL=C"), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[65536];
  bool finished = false;
  while (output.size() < kMaxLocateOutputBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      finished = n == 0;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  // Our own child, by its pid: it is stopped when it ran past the deadline or the cap.
  if (!finished) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (finished && !(WIFEXITED(status) && WEXITSTATUS(status) <= 1)) return std::nullopt;
  return output;
}

}  // namespace

std::vector<fs::path> LocalMLXModelDiscovery::walkForLargeSafetensors(const fs::path& root,
                                                                      std::chrono::milliseconds timeout,
                                                                      int64_t minimumBytes) {
  const auto deadline = Clock::now() + timeout;
  std::vector<fs::path> found;
  struct stat rootInfo {};
  if (::stat(root.c_str(), &rootInfo) != 0) return {};
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  std::size_t visited = 0;
  for (; !ec && it != end; it.increment(ec)) {
    if (++visited > kMaxSearchEntries || Clock::now() >= deadline) break;
    const fs::path& entry = it->path();
    const std::string name = entry.filename().string();
    std::error_code typeEc;
    const bool isFolder = it->is_directory(typeEc) && !it->is_symlink(typeEc);
    if (!name.empty() && name.front() == '.') {
      if (isFolder) it.disable_recursion_pending();
      continue;
    }
    if (isFolder) {
      struct stat info {};
      // Downloads are left to the user; other file systems (network and removable mounts,
      // FUSE) are never walked into.
      const bool downloads = it.depth() == 0 && name == "Downloads";
      if (downloads || ::lstat(entry.c_str(), &info) != 0 || info.st_dev != rootInfo.st_dev) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (hasSafetensorsSuffix(name) && isLargeRegularFile(entry, minimumBytes)) found.push_back(entry);
  }
  return sortedUnique(std::move(found));
}

std::optional<std::vector<fs::path>> LocalMLXModelDiscovery::locateLargeSafetensors(const fs::path& locateExecutable,
                                                                                    std::chrono::milliseconds timeout,
                                                                                    int64_t minimumBytes) {
  const auto deadline = Clock::now() + timeout;
  const auto output = runLocate(locateExecutable, deadline);
  if (!output) return std::nullopt;
  std::vector<fs::path> found;
  std::size_t start = 0;
  while (start < output->size() && Clock::now() < deadline) {
    auto stop = output->find('\0', start);
    if (stop == std::string::npos) stop = output->size();
    const fs::path path(output->substr(start, stop - start));
    start = stop + 1;
    if (!path.is_absolute() || !hasSafetensorsSuffix(path.filename().string())) continue;
    if (isLargeRegularFile(path, minimumBytes)) found.push_back(path);
  }
  return sortedUnique(std::move(found));
}

std::vector<fs::path> LocalMLXModelDiscovery::spotlightSafetensorURLs(std::chrono::milliseconds timeout) {
  static const fs::path kPlocate = "/usr/bin/plocate";
  if (::access(kPlocate.c_str(), X_OK) == 0) {
    if (auto found = locateLargeSafetensors(kPlocate, timeout)) return *found;
  }
  return walkForLargeSafetensors(platform::Paths::home(), timeout);
}

}  // namespace parlix
