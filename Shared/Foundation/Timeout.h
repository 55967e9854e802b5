// Bounded waits: the first of the operation's result, the time-out and the caller's
// cancellation wins. Every wait on another process or the network goes through these.
//
//   auto reply = co_await withTimeout(2.0, client.call(request));   // throws xpcTimeout
//   auto maybe = co_await withTimeoutOrNil(500, probe());           // nullopt on time-out
//
// The losing side is cancelled and the call returns once it has acknowledged the
// cancellation, so an operation may safely refer to the caller's state. Operations must
// therefore honour cancellation; CPU work is awaited through offload(), which does.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/system/system_error.hpp>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

namespace timeout_detail {

// Seconds to a timer duration: not-a-number and negative values wait 0, values
// beyond what the clock can hold wait as long as it can.
std::chrono::steady_clock::duration toDuration(double seconds);

[[noreturn]] void throwCancelled();

template <class T>
awaitable<std::optional<T>> wrapOptional(awaitable<T> operation) {
  co_return co_await std::move(operation);
}

inline awaitable<bool> wrapFlag(awaitable<void> operation) {
  co_await std::move(operation);
  co_return true;
}

// The race. On the operation's win its value or error; on the timer's win
// `timeoutError`; when the caller is cancelled, the operation-aborted error.
template <class T>
awaitable<T> race(double seconds, SharedError timeoutError, awaitable<T> operation) {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throwCancelled();

  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, toDuration(seconds));
  auto [order, operationError, value, timerError] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, wrapOptional(std::move(operation)), asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);

  if (order[0] == 0) {
    if (operationError) std::rethrow_exception(operationError);
    co_return std::move(*value);
  }
  if (timerError) throwCancelled();  // the group was cancelled from outside
  throw timeoutError;
}

}  // namespace timeout_detail

// Throws the operation's error, SharedError::xpcTimeout, or the cancellation error.
template <class T>
awaitable<T> withTimeout(double seconds, awaitable<T> operation) {
  return timeout_detail::race(seconds, SharedError::xpcTimeout(), std::move(operation));
}

inline awaitable<void> withTimeout(double seconds, awaitable<void> operation) {
  co_await timeout_detail::race(seconds, SharedError::xpcTimeout(), timeout_detail::wrapFlag(std::move(operation)));
}

// milliseconds below 0 wait 0. Never throws: a time-out, a cancellation or any error
// of the operation gives nullopt.
template <class T>
awaitable<std::optional<T>> withTimeoutOrNil(int64_t milliseconds, awaitable<T> operation) {
  const double seconds = std::max(0.0, static_cast<double>(milliseconds) / 1000.0);
  try {
    co_return co_await withTimeout(seconds, std::move(operation));
  } catch (...) {
    co_return std::nullopt;
  }
}

// Guards a call into a local language model: waits at least one second, and a time-out
// throws SharedError::aiEnhancementFailed("本地模型推理超时").
template <class T>
awaitable<T> withInferenceTimeout(int64_t timeoutMs, awaitable<T> operation) {
  const double seconds = std::max(1.0, static_cast<double>(timeoutMs) / 1000.0);
  return timeout_detail::race(seconds, SharedError::aiEnhancementFailed("本地模型推理超时"), std::move(operation));
}

}  // namespace parlix
