// What the three local model engines share: their context (executors and runtime), the
// budgeted wait, and the time helpers of 16 kHz audio.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Inference/Speech/SpeechModelRuntime.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Offload.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/Seconds.h"
#include "Tympan/Local/LocalTask.h"

namespace parlix {

// Handed to each local engine by whoever creates it.
struct LocalEngineContext {
  asio::any_io_executor executor;  // the engine's queue and its tasks
  asio::any_io_executor worker;    // blocking runtime work: loads, decodes, finishes
  std::shared_ptr<inference::SpeechModelRuntime> runtime;
};

using LocalClock = std::chrono::steady_clock;

constexpr int64_t kLocalSampleRate = 16000;

// count / 16,000 × 1,000, truncated.
inline int64_t samplesToMs(int64_t count) { return count * 1000 / kLocalSampleRate; }
// Whole milliseconds since `start`, truncated; 0 for a start in the future.
inline int64_t elapsedMs(LocalClock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(LocalClock::now() - start).count();
  return ms < 0 ? 0 : ms;
}
inline int64_t epochMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// The first 8 characters of a session id, as log lines show streams.
std::string shortId(std::string_view sessionId);
// Seconds in the shortest decimal form of the double ("0.2").
std::string shortestDecimal(double value);

// A flag that fires once: the first tryFire() answers true. Any thread.
class OnceFlag {
 public:
  bool tryFire() {
    std::lock_guard lock(lock_);
    const bool wasFired = fired_;
    fired_ = true;
    return !wasFired;
  }

 private:
  std::mutex lock_;
  bool fired_ = false;
};

namespace budget_detail {

template <class T>
awaitable<void> watchValue(std::shared_ptr<LocalTask<T>> task, std::shared_ptr<OnceFlag> flag,
                           std::shared_ptr<OnceBox<std::optional<T>>> box,
                           std::shared_ptr<asio::steady_timer> timer) {
  std::optional<T> value;
  try {
    value = co_await task->value();
  } catch (...) {
    // The tasks waited for cannot fail; one that ended by cancellation has no value and
    // leaves the answer to the timer.
    co_return;
  }
  if (flag->tryFire()) {
    box->resume(std::move(value));
    timer->cancel();
  }
}

template <class T>
awaitable<void> watchTimer(std::shared_ptr<OnceFlag> flag, std::shared_ptr<OnceBox<std::optional<T>>> box,
                           std::shared_ptr<asio::steady_timer> timer) {
  try {
    co_await timer->async_wait(use_awaitable);
  } catch (...) {
    // An interrupted sleep counts as over.
  }
  if (flag->tryFire()) box->resume(std::nullopt);
}

}  // namespace budget_detail

// The task's value, or nullopt when the budget (seconds; below 0 counts as 0) runs out
// first. Neither side cancels the task: the caller decides what to do with work that ran
// over. For a task yielding an optional, the outer nullopt is the time-out.
template <class T>
awaitable<std::optional<T>> awaitWithBudget(std::shared_ptr<LocalTask<T>> task, double budgetSeconds) {
  auto executor = co_await asio::this_coro::executor;
  auto flag = std::make_shared<OnceFlag>();
  auto box = std::make_shared<OnceBox<std::optional<T>>>();
  auto timer = std::make_shared<asio::steady_timer>(executor, durationFromSeconds(budgetSeconds));
  asio::co_spawn(executor, budget_detail::watchValue<T>(task, flag, box, timer), asio::detached);
  asio::co_spawn(executor, budget_detail::watchTimer<T>(flag, box, timer), asio::detached);
  co_return co_await box->wait();
}

}  // namespace parlix
