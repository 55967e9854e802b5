// SocketHandles: SCM_RIGHTS control data.
#include "Platform/IPC/SocketHandles.h"

#include <cstring>

namespace parlix::platform {

void attachHandles(msghdr& msg, char* control, std::span<const int> fds) {
  const std::size_t bytes = handleControlBytes(fds.size());
  std::memset(control, 0, bytes);
  msg.msg_control = control;
  msg.msg_controllen = bytes;
  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
}

std::vector<UniqueFd> takeHandles(msghdr& msg) {
  std::vector<UniqueFd> handles;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      handles.emplace_back(fd);
    }
  }
  return handles;
}

}  // namespace parlix::platform
