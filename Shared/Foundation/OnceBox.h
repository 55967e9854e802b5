// OnceBox: a one-shot continuation. One waiter is resumed exactly once, by the first
// of resume(), fail() or the waiter's own cancellation; later results are dropped.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/system_error.hpp>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// Shared by the waiter and whoever resolves it; create with std::make_shared.
// resume()/fail(): any thread. wait(): one coroutine, once.
template <class T>
class OnceBox : public std::enable_shared_from_this<OnceBox<T>> {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Signature = void(std::exception_ptr, std::optional<Stored>);

 public:
  // Returns false when the box was already resumed (the value is dropped).
  template <class... V>
  bool resume(V&&... value) {
    return complete(nullptr, std::optional<Stored>(std::in_place, std::forward<V>(value)...));
  }
  bool fail(std::exception_ptr error) { return complete(std::move(error), std::nullopt); }

  bool isResumed() const {
    std::lock_guard lock(mutex_);
    return resumed_;
  }

  // Suspends until the box is resumed; throws the error it failed with, or the
  // operation-aborted error when the waiting coroutine is cancelled.
  awaitable<T> wait() {
    // g++ 12 destroys a capturing lambda written inside a co_await expression twice:
    // keep it in a named variable.
    auto initiation = [self = this->shared_from_this()](auto handler) { self->arm(std::move(handler)); };
    auto result = co_await asio::async_initiate<decltype(use_awaitable), Signature>(initiation, use_awaitable);
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
  }

 private:
  template <class Handler>
  void arm(Handler handler) {
    std::unique_lock lock(mutex_);
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    if (resumed_ && !delivered_) {
      delivered_ = true;
      auto error = std::move(error_);
      auto value = std::move(value_);
      lock.unlock();
      deliver(std::move(executor), std::move(handler), std::move(error), std::move(value));
      return;
    }
    executor_ = std::move(executor);
    handler_.emplace(std::move(handler));
    // The type-erased handler took over the waiter's cancellation slot; listen on its own.
    auto slot = handler_->get_cancellation_slot();
    if (slot.is_connected()) {
      slot.assign([weak = this->weak_from_this()](asio::cancellation_type) {
        if (auto self = weak.lock()) {
          self->complete(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)),
                         std::nullopt);
        }
      });
    }
  }

  bool complete(std::exception_ptr error, std::optional<Stored> value) {
    std::unique_lock lock(mutex_);
    if (resumed_) return false;
    resumed_ = true;
    if (!handler_) {
      error_ = std::move(error);
      value_ = std::move(value);
      return true;
    }
    delivered_ = true;
    auto handler = std::move(*handler_);
    handler_.reset();
    lock.unlock();
    deliver(std::move(executor_), std::move(handler), std::move(error), std::move(value));
    return true;
  }

  static void deliver(asio::any_io_executor executor, asio::any_completion_handler<Signature> handler,
                      std::exception_ptr error,
                      std::optional<Stored> value) {
    // The cancellation slot keeps its handler: it holds only a weak reference and a
    // late cancellation finds the box resumed and does nothing.
    // Never resume the waiter inline on the resolver's thread: post to its executor.
    asio::post(executor, [handler = std::move(handler), error = std::move(error), value = std::move(value)]() mutable {
      std::move(handler)(std::move(error), std::move(value));
    });
  }

  mutable std::mutex mutex_;
  bool resumed_ = false;
  bool delivered_ = false;
  std::exception_ptr error_;
  std::optional<Stored> value_;
  std::optional<asio::any_completion_handler<Signature>> handler_;
  asio::any_io_executor executor_;  // the waiter's
};

}  // namespace parlix
