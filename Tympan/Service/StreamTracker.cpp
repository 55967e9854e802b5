// The started-stream set.
#include "Tympan/Service/StreamTracker.h"

namespace parlix {

bool StreamTracker::markStarted(const std::string& streamId) {
  std::lock_guard lock(mutex_);
  return started_.insert(streamId).second;
}

void StreamTracker::markEnded(const std::string& streamId) {
  std::lock_guard lock(mutex_);
  started_.erase(streamId);
}

bool StreamTracker::contains(const std::string& streamId) const {
  std::lock_guard lock(mutex_);
  return started_.contains(streamId);
}

}  // namespace parlix
