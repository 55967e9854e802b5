// UniqueFd: closing.
#include "Platform/IPC/UniqueFd.h"

#include <unistd.h>

namespace parlix::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace parlix::platform
