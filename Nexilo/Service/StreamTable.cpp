// Stream records: insertion with eviction of finished or silent streams, lookups, the
// stale selection.
#include "Nexilo/Service/StreamTable.h"

#include <algorithm>
#include <cassert>

#include "Shared/Foundation/Seconds.h"

namespace parlix {

StreamTable::StreamTable(std::size_t capacity) : capacity_(capacity) { assert(capacity_ > 0); }

StreamTable::InsertOutcome StreamTable::insert(const std::string& streamId, SessionInfo info,
                                               double evictableIdleSeconds) {
  const auto idleLimit = std::chrono::duration_cast<SessionInfo::Clock::duration>(
      std::chrono::duration<double>(std::max(evictableIdleSeconds, 0.0)));
  const auto now = SessionInfo::Clock::now();
  std::lock_guard lock(mutex_);
  InsertOutcome outcome;
  if (!sessions_.contains(streamId) && sessions_.size() >= capacity_) {
    auto candidate = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      const SessionInfo& s = it->second;
      if (!s.finished && now - s.lastActivityAt <= idleLimit) continue;  // live: never taken
      if (candidate == sessions_.end() || s.lastActivityAt < candidate->second.lastActivityAt) candidate = it;
    }
    if (candidate == sessions_.end()) return outcome;
    outcome.evicted = candidate->first;
    sessions_.erase(candidate);
  }
  sessions_[streamId] = std::move(info);
  outcome.stored = true;
  return outcome;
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

void StreamTable::touch(const std::string& streamId, SessionInfo::Clock::time_point now, std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(streamId);
  if (it == sessions_.end()) return;
  it->second.lastActivityAt = now;
  if (owner != 0) it->second.owner = owner;
}

void StreamTable::markFinished(const std::string& streamId) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(streamId);
  if (it != sessions_.end()) it->second.finished = true;
}

std::vector<std::string> StreamTable::idsOwnedBy(std::uint64_t owner) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, info] : sessions_) {
    if (owner != 0 && info.owner == owner) ids.push_back(id);
  }
  return ids;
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
  const auto limit = std::chrono::duration_cast<SessionInfo::Clock::duration>(durationFromSeconds(timeoutSeconds));
  std::lock_guard lock(mutex_);
  std::vector<std::string> stale;
  for (const auto& [id, info] : sessions_) {
    if (now - info.lastActivityAt > limit) stale.push_back(id);
  }
  return stale;
}

}  // namespace parlix
