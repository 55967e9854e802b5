// AsyncStream: a stream of values with an unbounded buffer, for change streams that a
// coroutine follows with `while (auto value = co_await stream.next())`-style loops (write
// the loop as `for (;;) { auto v = co_await s.next(); if (!v) break; ... }`: g++ 12
// miscompiles `while (co_await …)`).
//
//   auto [stream, continuation] = AsyncStream<Prefs>::make([] { /* subscriber gone */ });
//   continuation.yield(current);            // producer side, any thread
//   auto next = co_await stream.next();     // consumer side; nullopt once finished
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Shared/Foundation/OnceBox.h"

namespace parlix {

template <class T>
class AsyncStream {
  struct State {
    std::mutex mutex;
    std::deque<T> buffer;
    std::shared_ptr<OnceBox<std::optional<T>>> waiter;
    bool finished = false;
    std::function<void()> onTermination;  // runs once, when the consumer goes away
  };

 public:
  // The producer's side; copies share the stream. Any thread.
  class Continuation {
   public:
    Continuation() = default;
    // Buffers the value for the consumer; nothing happens once the stream ended.
    void yield(T value) const {
      if (!state_) return;
      std::unique_lock lock(state_->mutex);
      if (state_->finished) return;
      if (auto waiter = std::exchange(state_->waiter, nullptr)) {
        lock.unlock();
        // A waiter cancelled meanwhile did not take it: keep it for the next call.
        if (waiter->resume(value)) return;
        lock.lock();
      }
      state_->buffer.push_back(std::move(value));
    }
    // Ends the stream after what is buffered.
    void finish() const {
      if (!state_) return;
      std::unique_lock lock(state_->mutex);
      state_->finished = true;
      if (auto waiter = std::exchange(state_->waiter, nullptr)) {
        lock.unlock();
        waiter->resume(std::nullopt);
      }
    }
    bool isTerminated() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->finished;
    }

   private:
    friend class AsyncStream;
    explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // A new stream and its producer side; `onTermination` runs when the stream is destroyed.
  static std::pair<AsyncStream, Continuation> make(std::function<void()> onTermination = {}) {
    auto state = std::make_shared<State>();
    state->onTermination = std::move(onTermination);
    return {AsyncStream(state), Continuation(state)};
  }

  AsyncStream(AsyncStream&&) noexcept = default;
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      terminate();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;
  ~AsyncStream() { terminate(); }

  // The next value, or nullopt once the stream has finished and its buffer is empty.
  // One consumer; a cancelled wait loses no value.
  awaitable<std::optional<T>> next() {
    std::shared_ptr<OnceBox<std::optional<T>>> box;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->buffer.empty()) {
        std::optional<T> value(std::move(state_->buffer.front()));
        state_->buffer.pop_front();
        co_return value;
      }
      if (state_->finished) co_return std::nullopt;
      box = std::make_shared<OnceBox<std::optional<T>>>();
      state_->waiter = box;
    }
    co_return co_await box->wait();
  }

 private:
  explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void terminate() {
    if (!state_) return;
    std::function<void()> handler;
    {
      std::lock_guard lock(state_->mutex);
      state_->finished = true;
      state_->buffer.clear();
      handler = std::exchange(state_->onTermination, nullptr);
    }
    if (handler) handler();
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

}  // namespace parlix
