// Passing descriptors over a Unix socket (SCM_RIGHTS): attaching them to a message and
// taking them out of a received one.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <span>
#include <vector>

#include "Platform/IPC/UniqueFd.h"

namespace parlix::platform {

// Room for `count` descriptors in a message's control data.
constexpr std::size_t handleControlBytes(std::size_t count) { return CMSG_SPACE(sizeof(int) * count); }

// Points `msg` at `control` (at least handleControlBytes(fds.size()) bytes) carrying `fds`.
void attachHandles(msghdr& msg, char* control, std::span<const int> fds);

// Every descriptor a received message carried, now owned by the caller.
std::vector<UniqueFd> takeHandles(msghdr& msg);

}  // namespace parlix::platform
