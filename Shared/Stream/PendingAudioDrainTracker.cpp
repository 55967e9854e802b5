// In-flight chunk counting and the drain wait.
#include "Shared/Stream/PendingAudioDrainTracker.h"

#include <utility>

namespace parlix {

void PendingAudioDrainTracker::beginChunk() {
  std::lock_guard guard(lock_);
  ++inFlightChunks_;
}

void PendingAudioDrainTracker::endChunk() {
  std::vector<Waiter> taken;
  {
    std::lock_guard guard(lock_);
    if (inFlightChunks_ <= 0) return;
    if (--inFlightChunks_ == 0) taken = std::exchange(drainWaiters_, {});
  }
  resumeAll(std::move(taken));
}

awaitable<void> PendingAudioDrainTracker::awaitDrained() {
  if (inFlightCount() < 1) co_return;
  auto waiter = std::make_shared<OnceBox<void>>();
  {
    std::lock_guard guard(lock_);
    // Drained between the two looks: nothing left to wait for.
    if (inFlightChunks_ == 0) co_return;
    drainWaiters_.push_back(waiter);
  }
  co_await waiter->wait();
}

void PendingAudioDrainTracker::reset() {
  std::vector<Waiter> taken;
  {
    std::lock_guard guard(lock_);
    inFlightChunks_ = 0;
    taken = std::exchange(drainWaiters_, {});
  }
  resumeAll(std::move(taken));
}

int64_t PendingAudioDrainTracker::inFlightCount() const {
  std::lock_guard guard(lock_);
  return inFlightChunks_;
}

void PendingAudioDrainTracker::resumeAll(std::vector<Waiter> waiters) {
  for (auto& waiter : waiters) waiter->resume();
}

}  // namespace parlix
