// The orchestrator's table of stream records, capped so that clients that never stop
// their streams cannot grow it without bound, and without taking a live stream from its
// client.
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

  struct InsertOutcome {
    bool stored = false;
    std::optional<std::string> evicted;  // the record removed to make room
  };
  // Stores the record, replacing one of the same id. When a new id finds the table full,
  // the finished record, or else the one silent for longer than `evictableIdleSeconds`,
  // whose last audio lies furthest back makes room; with every record live nothing is
  // stored.
  InsertOutcome insert(const std::string& streamId, SessionInfo info, double evictableIdleSeconds);
  std::optional<SessionInfo> find(const std::string& streamId) const;
  bool contains(const std::string& streamId) const;
  // Moves lastActivityAt to `now` and makes `owner` the stream's client when the record
  // exists (owner 0 leaves the owner as it is).
  void touch(const std::string& streamId, SessionInfo::Clock::time_point now = SessionInfo::Clock::now(),
             std::uint64_t owner = 0);
  void markFinished(const std::string& streamId);
  // The streams whose client is the connection `owner`.
  std::vector<std::string> idsOwnedBy(std::uint64_t owner) const;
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
