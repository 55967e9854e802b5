// The orchestrator's table of stream records, capped so a client that never stops its
// streams cannot grow it without bound.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Nexilo/Service/SessionInfo.h"

namespace parlix {

// One per process, owned by Nexilo. Every read takes a copy under the lock and every
// change is one step under it; the lock is never held across a call to another process.
// Any thread.
class StreamTable {
 public:
  explicit StreamTable(std::size_t capacity);

  // Stores the record, replacing one of the same id. When a new id finds the table full,
  // the record whose last audio lies furthest back is removed first and its id returned.
  std::optional<std::string> insert(const std::string& streamId, SessionInfo info);
  std::optional<SessionInfo> find(const std::string& streamId) const;
  bool contains(const std::string& streamId) const;
  // Moves lastActivityAt to `now` when the record exists.
  void touch(const std::string& streamId, SessionInfo::Clock::time_point now = SessionInfo::Clock::now());
  // The removed record, if there was one.
  std::optional<SessionInfo> remove(const std::string& streamId);
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // Ids whose last audio lies more than `timeoutSeconds` before `now` (exactly the
  // timeout is not stale), in the table's order.
  std::vector<std::string> staleIds(SessionInfo::Clock::time_point now, double timeoutSeconds) const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, SessionInfo> sessions_;
};

}  // namespace parlix
