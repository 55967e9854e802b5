// An exclusive slot that coroutines take in arrival order: the decode slot of a
// streaming speech session.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix::inference {

// Shared by its owner and the leases it hands out; create with make(). Any thread.
class AsyncSlot : public std::enable_shared_from_this<AsyncSlot> {
 public:
  // Holding a lease is holding the slot; destroying it gives the slot to the next waiter.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    explicit operator bool() const { return slot_ != nullptr; }

   private:
    friend class AsyncSlot;
    explicit Lease(std::shared_ptr<AsyncSlot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<AsyncSlot> slot_;
  };

  // onRelease runs (on the releasing thread, outside the slot's lock) whenever the slot
  // becomes free with nobody waiting.
  static std::shared_ptr<AsyncSlot> make(std::function<void()> onRelease = {});

  // Waits for the slot. A waiter whose coroutine is cancelled leaves the queue without
  // ever holding the slot.
  awaitable<Lease> acquire();
  // The slot when it is free now, else an empty lease.
  Lease tryAcquire();
  bool isHeld() const;

 private:
  explicit AsyncSlot(std::function<void()> onRelease) : onRelease_(std::move(onRelease)) {}
  void release();

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<OnceBox<void>>> waiters_;
  std::function<void()> onRelease_;
};

}  // namespace parlix::inference
