// Who is at the other end of a connection, and whether we let it in.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlix::platform {

// Read once when a connection is accepted; immutable afterwards. Any thread.
struct PeerInfo {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // The peer's executable (/proc/<pid>/exe); nullopt when it cannot be read or the
  // process was gone before it could be confirmed.
  std::optional<std::filesystem::path> executable;
  bool isTrustedExecutable = false;  // executable lies inside one of the trusted folders
  bool isApp = false;                // ... and its file name is one of the app's names

  std::string describe() const;      // "pid 42 (/opt/parlix/Parlix)"
};

// What a listener demands of its peers. Immutable once the listener runs. Any thread.
struct PeerPolicy {
  std::vector<std::filesystem::path> trustedFolders;
  std::vector<std::string> appExecutableNames;
  // Named services take only peers whose executable lies in a trusted folder. An
  // anonymous listener's endpoint is itself the permission, so it asks only the uid.
  bool requireTrustedExecutable = true;

  // Trusted folders from ServiceLocation::trustedFolders(); the app is "Parlix". Test
  // builds also count the file name in PARLIX_TEST_APP_EXECUTABLE as the app.
  static PeerPolicy forNamedService();
  static PeerPolicy forEndpoint();
};

// Reads the peer of a connected Unix socket (SO_PEERCRED; the pid is confirmed through
// a pidfd where the kernel offers one) and classifies it by `policy`.
PeerInfo readPeer(int socket, const PeerPolicy& policy);

// nullopt when the peer may connect, else why not: another uid, or (when the policy
// requires it) an executable outside the trusted folders.
std::optional<std::string> refusalReason(const PeerInfo& peer, const PeerPolicy& policy);

// True when `file` lies inside `folder` (both absolute, compared component-wise).
bool isInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace parlix::platform
