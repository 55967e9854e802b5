// The lifecycle map.
#include "Tympan/Service/SessionLifecycleStore.h"

namespace parlix {

std::shared_ptr<SessionLifecycle> SessionLifecycleStore::lifecycle(const std::string& streamId) {
  std::lock_guard lock(mutex_);
  auto& slot = sessions_[streamId];
  if (!slot) slot = SessionLifecycle::make(executor_, readyTimeout_);
  return slot;
}

void SessionLifecycleStore::remove(const std::string& streamId) {
  std::lock_guard lock(mutex_);
  sessions_.erase(streamId);
}

bool SessionLifecycleStore::contains(const std::string& streamId) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(streamId);
}

}  // namespace parlix
