// A latch that any number of coroutines can await: opened once, from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix::inference {

// Shared by whoever opens it and its waiters; create with std::make_shared. Any thread.
class CompletionLatch {
 public:
  // Resumes every waiter; later calls do nothing.
  void open() {
    std::vector<std::shared_ptr<OnceBox<void>>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (open_) return;
      open_ = true;
      waiters = std::exchange(waiters_, {});
    }
    for (auto& waiter : waiters) waiter->resume();
  }

  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

  // Returns once the latch is open; a cancelled waiter ends with the operation-aborted
  // error.
  awaitable<void> wait() {
    std::shared_ptr<OnceBox<void>> box;
    {
      std::lock_guard lock(mutex_);
      if (open_) co_return;
      box = std::make_shared<OnceBox<void>>();
      waiters_.push_back(box);
    }
    co_await box->wait();
  }

 private:
  mutable std::mutex mutex_;
  bool open_ = false;
  std::vector<std::shared_ptr<OnceBox<void>>> waiters_;
};

}  // namespace parlix::inference
