// Counts audio chunks handed to the orchestrator but not yet answered, so that a stop can
// wait until every one of them is back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// Owned by the session coordinator. Every method: any thread. Waiters are resumed only
// after the lock is released, in the order they began waiting, each on its own executor.
class PendingAudioDrainTracker {
 public:
  PendingAudioDrainTracker() = default;
  PendingAudioDrainTracker(const PendingAudioDrainTracker&) = delete;
  PendingAudioDrainTracker& operator=(const PendingAudioDrainTracker&) = delete;

  void beginChunk();
  // Never lowers the count below 0; the step from 1 to 0 resumes every waiter.
  void endChunk();
  // Returns at once with nothing in flight, otherwise when the count reaches 0 or on
  // reset(). No time-out: callers bound the wait. A cancelled waiter throws the
  // operation-aborted error.
  awaitable<void> awaitDrained();
  // Count to 0, every waiter resumed.
  void reset();
  int64_t inFlightCount() const;

 private:
  using Waiter = std::shared_ptr<OnceBox<void>>;

  static void resumeAll(std::vector<Waiter> waiters);

  mutable std::mutex lock_;
  int64_t inFlightChunks_ = 0;
  std::vector<Waiter> drainWaiters_;
};

}  // namespace parlix
