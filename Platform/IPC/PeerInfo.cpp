// PeerInfo: credentials of the peer process and the policy checks on them.
#include "Platform/IPC/PeerInfo.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/IPC/ServiceLocation.h"
#include "Platform/IPC/UniqueFd.h"
#include "Platform/System/ProcessInfo.h"

namespace parlix::platform {
namespace fs = std::filesystem;
namespace {

// Kernels from 6.5 hand out a pidfd of the peer; older ones answer ENOPROTOOPT.
constexpr int kSoPeerPidFd = 77;

std::optional<fs::path> executableOf(pid_t pid) {
  auto path = ProcessInfo::executablePath(pid);
  if (!path) return std::nullopt;
  // A binary replaced on disk while it runs reads "<path> (deleted)": it is still the
  // program that was installed there.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path->size() > kDeleted.size() && path->ends_with(kDeleted)) path->resize(path->size() - kDeleted.size());
  return fs::path(*path);
}

PeerPolicy standardPolicy(bool requireTrusted) {
  PeerPolicy policy;
  policy.trustedFolders = ServiceLocation::trustedFolders();
  policy.appExecutableNames = {"Parlix"};
#ifdef PARLIX_TEST_BUILD
  if (const char* extra = std::getenv("PARLIX_TEST_APP_EXECUTABLE"); extra && *extra) {
    policy.appExecutableNames.emplace_back(extra);
  }
#endif
  policy.requireTrustedExecutable = requireTrusted;
  return policy;
}

}  // namespace

std::string PeerInfo::describe() const {
  return "pid " + std::to_string(pid) + " (" + (executable ? executable->string() : std::string("unknown")) + ")";
}

PeerPolicy PeerPolicy::forNamedService() { return standardPolicy(true); }
PeerPolicy PeerPolicy::forEndpoint() { return standardPolicy(false); }

bool isInsideFolder(const fs::path& file, const fs::path& folder) {
  if (!file.is_absolute() || !folder.is_absolute()) return false;
  const fs::path rel = file.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

PeerInfo readPeer(int socket, const PeerPolicy& policy) {
  PeerInfo peer;
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    peer.uid = static_cast<uid_t>(-1);
    return peer;
  }
  peer.pid = cred.pid;
  peer.uid = cred.uid;
  peer.gid = cred.gid;

  int pidfd = -1;
  length = sizeof pidfd;
  UniqueFd pidHandle;
  if (::getsockopt(socket, SOL_SOCKET, kSoPeerPidFd, &pidfd, &length) == 0 && pidfd >= 0) pidHandle.reset(pidfd);

  peer.executable = executableOf(peer.pid);
  // With a pidfd, the executable read by pid counts only if that very process is still
  // alive afterwards: a recycled pid cannot pass.
  if (peer.executable && pidHandle &&
      ::syscall(SYS_pidfd_send_signal, pidHandle.get(), 0, nullptr, 0) != 0) {
    peer.executable.reset();
  }
  if (peer.executable) {
    peer.isTrustedExecutable = std::any_of(policy.trustedFolders.begin(), policy.trustedFolders.end(),
                                           [&](const fs::path& f) { return isInsideFolder(*peer.executable, f); });
    const std::string name = peer.executable->filename().string();
    peer.isApp = peer.isTrustedExecutable && std::find(policy.appExecutableNames.begin(),
                                                       policy.appExecutableNames.end(),
                                                       name) != policy.appExecutableNames.end();
  }
  return peer;
}

std::optional<std::string> refusalReason(const PeerInfo& peer, const PeerPolicy& policy) {
  if (peer.uid != ::geteuid()) return "peer uid " + std::to_string(peer.uid) + " is not ours";
  if (policy.requireTrustedExecutable && !peer.isTrustedExecutable) {
    return "peer executable " + (peer.executable ? peer.executable->string() : std::string("unknown")) +
           " is outside the install folder";
  }
  return std::nullopt;
}

}  // namespace parlix::platform
