// Waiting for the engine coordinator.
#include "Tympan/Service/CoordinatorReadyState.h"

#include <algorithm>

#include "Shared/Foundation/Timeout.h"

namespace parlix {

void CoordinatorReadyState::markReady() {
  std::vector<std::shared_ptr<OnceBox<bool>>> waiters;
  {
    std::lock_guard lock(mutex_);
    isReady_ = true;
    waiters = std::move(waitingContinuations_);
    waitingContinuations_.clear();
  }
  for (auto& waiter : waiters) waiter->resume(true);
}

bool CoordinatorReadyState::isReady() const {
  std::lock_guard lock(mutex_);
  return isReady_;
}

awaitable<bool> CoordinatorReadyState::waitUntilReady(std::chrono::steady_clock::duration limit) {
  auto waiter = std::make_shared<OnceBox<bool>>();
  {
    std::lock_guard lock(mutex_);
    if (isReady_) co_return true;
    waitingContinuations_.push_back(waiter);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  const std::optional<bool> ready = co_await withTimeoutOrNil(ms, waiter->wait());
  if (ready) co_return true;
  std::lock_guard lock(mutex_);
  std::erase(waitingContinuations_, waiter);
  co_return isReady_;
}

}  // namespace parlix
