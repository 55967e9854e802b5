// Makes a connection's disconnect bookkeeping run once, whatever ends it and how often.
#pragma once

#include <mutex>

namespace parlix {

// One per accepted connection, held by its handlers. Any thread.
class XPCConnectionTerminationGuard {
 public:
  // True the first time only.
  bool markEnded() {
    std::lock_guard lock(lock_);
    if (ended_) return false;
    ended_ = true;
    return true;
  }

 private:
  std::mutex lock_;
  bool ended_ = false;
};

}  // namespace parlix
