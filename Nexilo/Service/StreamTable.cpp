// Stream records: insertion with eviction of the stalest, lookups, the stale selection.
#include "Nexilo/Service/StreamTable.h"

#include <algorithm>
#include <cassert>

namespace parlix {

StreamTable::StreamTable(std::size_t capacity) : capacity_(capacity) { assert(capacity_ > 0); }

std::optional<std::string> StreamTable::insert(const std::string& streamId, SessionInfo info) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> evicted;
  if (!sessions_.contains(streamId) && sessions_.size() >= capacity_) {
    const auto stalest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.lastActivityAt < b.second.lastActivityAt;
    });
    evicted = stalest->first;
    sessions_.erase(stalest);
  }
  sessions_[streamId] = std::move(info);
  return evicted;
}

std::optional<SessionInfo> StreamTable::find(const std::string& streamId) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(streamId);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

bool StreamTable::contains(const std::string& streamId) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(streamId);
}

void StreamTable::touch(const std::string& streamId, SessionInfo::Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(streamId);
  if (it != sessions_.end()) it->second.lastActivityAt = now;
}

std::optional<SessionInfo> StreamTable::remove(const std::string& streamId) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(streamId);
  if (it == sessions_.end()) return std::nullopt;
  SessionInfo removed = std::move(it->second);
  sessions_.erase(it);
  return removed;
}

std::size_t StreamTable::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::vector<std::string> StreamTable::staleIds(SessionInfo::Clock::time_point now, double timeoutSeconds) const {
  const auto limit = std::chrono::duration_cast<SessionInfo::Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  std::lock_guard lock(mutex_);
  std::vector<std::string> stale;
  for (const auto& [id, info] : sessions_) {
    if (now - info.lastActivityAt > limit) stale.push_back(id);
  }
  return stale;
}

}  // namespace parlix
