// Whether the engine coordinator exists yet; requests that need it wait here, bounded.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// One per service object. Guarded by a mutex; any thread.
class CoordinatorReadyState {
 public:
  static constexpr std::chrono::seconds defaultWait{10};

  // Resumes every waiter; later calls resume nobody.
  void markReady();
  bool isReady() const;
  // True at once when ready; otherwise waits for markReady() and answers false when
  // `limit` passes first (callers answer service-unavailable then).
  awaitable<bool> waitUntilReady(std::chrono::steady_clock::duration limit = defaultWait);

 private:
  mutable std::mutex mutex_;
  bool isReady_ = false;
  std::vector<std::shared_ptr<OnceBox<bool>>> waitingContinuations_;
};

}  // namespace parlix
