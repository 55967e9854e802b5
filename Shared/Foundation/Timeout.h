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

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

namespace timeout_detail {

// The race, compiled once for every result type. Returns when the operation finished
// first, throws its error when it failed, `timeoutError` when the time ran out first,
// and the operation-aborted error when the caller was cancelled.
awaitable<void> race(std::chrono::steady_clock::duration limit, SharedError timeoutError,
                     awaitable<void> operation);

// Runs `operation` and keeps its value in `slot`, which outlives it: race() returns
// only after the operation has finished or acknowledged its cancellation.
template <class T>
awaitable<void> keepResult(awaitable<T> operation, std::optional<T>& slot) {
  T value = co_await std::move(operation);
  slot.emplace(std::move(value));
}

template <class T>
awaitable<T> raceFor(double seconds, SharedError timeoutError, awaitable<T> operation) {
  std::optional<T> result;
  co_await race(durationFromSeconds(seconds), std::move(timeoutError), keepResult(std::move(operation), result));
  co_return std::move(*result);
}

}  // namespace timeout_detail

// Throws the operation's error, SharedError::xpcTimeout, or the cancellation error.
template <class T>
awaitable<T> withTimeout(double seconds, awaitable<T> operation) {
  return timeout_detail::raceFor(seconds, SharedError::xpcTimeout(), std::move(operation));
}

awaitable<void> withTimeout(double seconds, awaitable<void> operation);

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
  return timeout_detail::raceFor(seconds, SharedError::aiEnhancementFailed("本地模型推理超时"), std::move(operation));
}

}  // namespace parlix
