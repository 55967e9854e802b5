// The decode slot: a first-come, first-served asynchronous lock.
#include "Inference/Speech/AsyncSlot.h"

namespace parlix::inference {

AsyncSlot::Lease& AsyncSlot::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    if (slot_) slot_->release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

AsyncSlot::Lease::~Lease() {
  if (slot_) slot_->release();
}

std::shared_ptr<AsyncSlot> AsyncSlot::make(std::function<void()> onRelease) {
  return std::shared_ptr<AsyncSlot>(new AsyncSlot(std::move(onRelease)));
}

awaitable<AsyncSlot::Lease> AsyncSlot::acquire() {
  std::shared_ptr<OnceBox<void>> turn;
  {
    std::lock_guard lock(mutex_);
    if (!held_) {
      held_ = true;
      co_return Lease(shared_from_this());
    }
    turn = std::make_shared<OnceBox<void>>();
    waiters_.push_back(turn);
  }
  // release() hands the slot over by resuming the box: from then on it is ours.
  co_await turn->wait();
  co_return Lease(shared_from_this());
}

AsyncSlot::Lease AsyncSlot::tryAcquire() {
  std::lock_guard lock(mutex_);
  if (held_) return {};
  held_ = true;
  return Lease(shared_from_this());
}

bool AsyncSlot::isHeld() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void AsyncSlot::release() {
  for (;;) {
    std::shared_ptr<OnceBox<void>> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        break;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // A waiter that was cancelled already refuses the slot; try the next one.
    if (next->resume()) return;
  }
  if (onRelease_) onRelease_();
}

}  // namespace parlix::inference
