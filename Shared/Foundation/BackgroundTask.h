// A coroutine started in the background that can be cancelled and whose end any number
// of coroutines can await: model loads and event loops of the local engines, the app's
// connect attempts and reconnect loops.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// Create with make(), hand the body its cancel flag, then start() it. The body runs on a
// strand of its own; cancel() sets the flag and cancels the operation the body awaits.
// Any thread.
template <class T>
class BackgroundTask : public std::enable_shared_from_this<BackgroundTask<T>> {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  static std::shared_ptr<BackgroundTask> make() { return std::shared_ptr<BackgroundTask>(new BackgroundTask); }

  // Read by bodies that do blocking work, between steps.
  std::shared_ptr<std::atomic<bool>> cancelFlag() const { return cancelled_; }

  void start(asio::any_io_executor executor, awaitable<T> body) {
    strand_ = asio::make_strand(executor);
    auto self = this->shared_from_this();
    auto completion = [self](std::exception_ptr error, auto... value) {
      if constexpr (sizeof...(value) > 0) {
        self->complete(std::move(error), std::optional<Stored>(std::move(value)...));
      } else {
        self->complete(std::move(error), std::optional<Stored>(std::in_place));
      }
    };
    asio::co_spawn(*strand_, std::move(body), asio::bind_cancellation_slot(signal_.slot(), std::move(completion)));
  }

  // Asks the body to stop; it ends at its next suspension (or when it reads the flag).
  void cancel() {
    cancelled_->store(true);
    if (!strand_) return;
    asio::post(*strand_, [self = this->shared_from_this()] { self->signal_.emit(asio::cancellation_type::terminal); });
  }

  bool isCancelled() const { return cancelled_->load(); }
  bool isDone() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // The body's value, or its error (a cancelled body's error is the cancellation it
  // ended with).
  awaitable<T> value() {
    std::shared_ptr<OnceBox<void>> box;
    {
      std::lock_guard lock(mutex_);
      if (!done_) {
        box = std::make_shared<OnceBox<void>>();
        waiters_.push_back(box);
      }
    }
    if (box) co_await box->wait();
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) co_return *value_;
  }

  // Returns once the body has ended, whatever its outcome.
  awaitable<void> ended() {
    try {
      co_await value();
    } catch (...) {
    }
  }

 private:
  BackgroundTask() = default;

  void complete(std::exception_ptr error, std::optional<Stored> value) {
    std::vector<std::shared_ptr<OnceBox<void>>> waiters;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      error_ = std::move(error);
      value_ = std::move(value);
      waiters = std::exchange(waiters_, {});
    }
    for (auto& waiter : waiters) waiter->resume();
  }

  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<asio::strand<asio::any_io_executor>> strand_;
  asio::cancellation_signal signal_;
  mutable std::mutex mutex_;
  bool done_ = false;
  std::exception_ptr error_;
  std::optional<Stored> value_;
  std::vector<std::shared_ptr<OnceBox<void>>> waiters_;
};

}  // namespace parlix
