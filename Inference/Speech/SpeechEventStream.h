// An asynchronous sequence of events from a speech-model runtime: pushed from any thread,
// read one at a time by one coroutine, ended or failed once.
#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix::inference {

// Shared by the runtime session that produces the events and the task that reads them;
// create with make(). push/finish/fail: any thread. next(): one reader at a time.
template <class T>
class SpeechEventStream : public std::enable_shared_from_this<SpeechEventStream<T>> {
 public:
  static std::shared_ptr<SpeechEventStream> make() { return std::shared_ptr<SpeechEventStream>(new SpeechEventStream); }

  // Ignored once the stream has ended.
  void push(T event) {
    std::shared_ptr<OnceBox<void>> waiter;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      queue_.push_back(std::move(event));
      waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter) waiter->resume();
  }

  // Ends the stream after the events already pushed; the first end wins.
  void finish() { end(nullptr); }
  void fail(std::exception_ptr error) { end(std::move(error)); }

  bool isEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // The next event in push order; nullopt once the stream has ended and every event was
  // read; a failed stream throws its error at that point instead. Cancelling the reading
  // coroutine ends the wait with the operation-aborted error; the stream stays usable.
  awaitable<std::optional<T>> next() {
    for (;;) {
      std::shared_ptr<OnceBox<void>> waiter;
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          T event = std::move(queue_.front());
          queue_.pop_front();
          co_return std::optional<T>(std::move(event));
        }
        if (ended_) {
          if (error_) std::rethrow_exception(error_);
          co_return std::nullopt;
        }
        waiter_ = std::make_shared<OnceBox<void>>();
        waiter = waiter_;
      }
      co_await waiter->wait();
    }
  }

 private:
  SpeechEventStream() = default;

  void end(std::exception_ptr error) {
    std::shared_ptr<OnceBox<void>> waiter;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      error_ = std::move(error);
      waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter) waiter->resume();
  }

  mutable std::mutex mutex_;
  std::deque<T> queue_;
  bool ended_ = false;
  std::exception_ptr error_;
  std::shared_ptr<OnceBox<void>> waiter_;
};

}  // namespace parlix::inference
