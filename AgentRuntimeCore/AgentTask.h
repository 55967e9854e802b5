// Background tasks of the agent runtimes: a coroutine that runs to its end on an
// executor, can be asked to stop (cooperatively: the body looks at its token), and whose
// result any number of callers can await.
//
//   auto task = AgentTask<int>::spawn(queue.executor(), [self](const TaskToken& token) {
//     return self->prepare(token);      // a member coroutine; the lambda is kept alive
//   });
//   task->cancel();                     // the body sees token->isCancelled()
//   int value = co_await task->value();
//
// Calls that must behave like a caller's task (run to their end, and learn of the
// caller's cancellation as a request) go through runAsTask().
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/cancellation_state.hpp>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// What a task whose cancellation it noticed fails with.
class CancellationError : public Error {
 public:
  CancellationError() : Error("已取消的任务") {}
};

// True for CancellationError and for the error Asio operations report when cancelled.
bool isTaskCancellation(std::exception_ptr error);

// A cancellation request shared by a task and whoever may cancel it. Any thread.
class CancellationToken {
 public:
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Throws CancellationError when cancelled.
  void check() const {
    if (isCancelled()) throw CancellationError();
  }

  // Marks the token cancelled and runs the handlers once, on this thread.
  void cancel() {
    std::vector<std::function<void()>> handlers;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_.exchange(true)) return;
      for (auto& [id, handler] : handlers_) handlers.push_back(std::move(handler));
      handlers_.clear();
    }
    for (auto& handler : handlers) handler();
  }

  // Runs `handler` on cancellation (at once when already cancelled). Returns a number
  // for removeHandler().
  uint64_t onCancel(std::function<void()> handler) {
    {
      std::lock_guard lock(mutex_);
      if (!cancelled_.load()) {
        handlers_.emplace_back(++lastId_, std::move(handler));
        return lastId_;
      }
    }
    handler();
    return 0;
  }
  void removeHandler(uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  uint64_t lastId_ = 0;
  std::vector<std::pair<uint64_t, std::function<void()>>> handlers_;
};

using TaskToken = std::shared_ptr<CancellationToken>;

// A value set once (a result or an error) that any number of coroutines await. Create
// with std::make_shared. Any thread.
template <class T>
class AsyncResult : public std::enable_shared_from_this<AsyncResult<T>> {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  // Later settings are dropped.
  template <class... V>
  void setValue(V&&... value) {
    settle(std::variant<std::monostate, Stored, std::exception_ptr>(std::in_place_index<1>, std::forward<V>(value)...));
  }
  void setError(std::exception_ptr error) {
    settle(std::variant<std::monostate, Stored, std::exception_ptr>(std::in_place_index<2>, std::move(error)));
  }

  bool isSet() const {
    std::lock_guard lock(mutex_);
    return outcome_.index() != 0;
  }

  // The value (a copy) or the error. A waiter whose own coroutine is cancelled stops
  // waiting with the cancellation error.
  awaitable<T> wait() {
    std::shared_ptr<OnceBox<T>> box;
    {
      std::lock_guard lock(mutex_);
      if (outcome_.index() == 2) std::rethrow_exception(std::get<2>(outcome_));
      if (outcome_.index() == 1) {
        if constexpr (std::is_void_v<T>) {
          co_return;
        } else {
          co_return std::get<1>(outcome_);
        }
      }
      box = std::make_shared<OnceBox<T>>();
      waiters_.push_back(box);
    }
    co_return co_await box->wait();
  }

 private:
  void settle(std::variant<std::monostate, Stored, std::exception_ptr> outcome) {
    std::vector<std::shared_ptr<OnceBox<T>>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (outcome_.index() != 0) return;
      outcome_ = std::move(outcome);
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) {
      if (outcome_.index() == 2) {
        waiter->fail(std::get<2>(outcome_));
      } else if constexpr (std::is_void_v<T>) {
        waiter->resume();
      } else {
        waiter->resume(std::get<1>(outcome_));
      }
    }
  }

  mutable std::mutex mutex_;
  std::variant<std::monostate, Stored, std::exception_ptr> outcome_;
  std::vector<std::shared_ptr<OnceBox<T>>> waiters_;
};

template <class T>
class AgentTask : public std::enable_shared_from_this<AgentTask<T>> {
 public:
  using Body = std::function<awaitable<T>(const TaskToken&)>;

  // Starts `body` on `executor` at once. The body (and what its lambda holds) is kept
  // until it has finished.
  static std::shared_ptr<AgentTask> spawn(asio::any_io_executor executor, Body body) {
    auto task = std::shared_ptr<AgentTask>(new AgentTask());
    task->body_ = std::make_shared<Body>(std::move(body));
    auto keep = task->body_;
    asio::co_spawn(executor, (*keep)(task->token_),
                   [task, keep](std::exception_ptr error, auto... value) {
                     if (error) {
                       task->result_->setError(error);
                     } else {
                       task->result_->setValue(std::move(value)...);
                     }
                   });
    return task;
  }

  // Asks the body to stop. Any thread.
  void cancel() { token_->cancel(); }
  const TaskToken& token() const { return token_; }
  bool isFinished() const { return result_->isSet(); }

  // The body's result or error.
  awaitable<T> value() { return result_->wait(); }

 private:
  AgentTask() = default;

  TaskToken token_ = std::make_shared<CancellationToken>();
  std::shared_ptr<AsyncResult<T>> result_ = std::make_shared<AsyncResult<T>>();
  std::shared_ptr<Body> body_;
};

// What a task ended with: its value, or the error it failed with.
template <class T>
struct TaskOutcome {
  std::optional<T> value;
  std::exception_ptr error;
};

// Waits for the task's end; never throws.
template <class T>
awaitable<TaskOutcome<T>> outcomeOf(std::shared_ptr<AgentTask<T>> task) {
  TaskOutcome<T> outcome;
  try {
    outcome.value = co_await task->value();
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

// Runs `body` as a task on `executor` and awaits its end. When the awaiting coroutine
// is cancelled, the task's token is cancelled and the wait goes on: the body decides how
// it ends, so its clean-up always runs.
template <class T>
awaitable<T> runAsTask(asio::any_io_executor executor, typename AgentTask<T>::Body body) {
  auto task = AgentTask<T>::spawn(std::move(executor), std::move(body));
  std::exception_ptr error;
  try {
    co_return co_await task->value();
  } catch (...) {
    error = std::current_exception();
  }
  // Only the waiter's own cancellation is taken over; the body's errors pass on.
  if (!isCancellation(error)) std::rethrow_exception(error);
  task->cancel();
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  co_return co_await task->value();
}

}  // namespace parlix
