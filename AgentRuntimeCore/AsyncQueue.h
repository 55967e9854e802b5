// AsyncQueue: an unbounded queue with one asynchronous reader, for event and draft
// streams whose producers must never wait for the reader.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// Create with std::make_shared. push()/finish(): any thread, never block.
// next(): one reader at a time.
template <class T>
class AsyncQueue {
 public:
  // Items pushed after finish() are dropped.
  void push(T item) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    if (waiter_) {
      auto waiter = std::move(waiter_);
      lock.unlock();
      waiter->resume(std::optional<T>(std::move(item)));
      return;
    }
    items_.push_back(std::move(item));
  }

  // Ends the stream: the reader drains what is queued, then gets nothing.
  void finish() {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (waiter_) {
      auto waiter = std::move(waiter_);
      lock.unlock();
      waiter->resume(std::optional<T>());
    }
  }

  bool isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // The next item, or nothing once the stream is finished and drained.
  awaitable<std::optional<T>> next() {
    std::shared_ptr<OnceBox<std::optional<T>>> box;
    {
      std::lock_guard lock(mutex_);
      if (!items_.empty()) {
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        co_return item;
      }
      if (finished_) co_return std::nullopt;
      box = std::make_shared<OnceBox<std::optional<T>>>();
      waiter_ = box;
    }
    co_return co_await box->wait();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool finished_ = false;
  std::shared_ptr<OnceBox<std::optional<T>>> waiter_;
};

}  // namespace parlix
