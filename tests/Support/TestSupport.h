// Helpers shared by the tests: run a coroutine to completion, wait for a condition.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/MainActor.h"

namespace parlix::test {

// Runs `work` on `io` (driving io on this thread) and returns its result or rethrows.
template <class T>
T runSync(asio::io_context& io, awaitable<T> work) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, auto... value) {
    error = e;
    if constexpr (sizeof...(value) > 0) {
      if (!e) result.emplace(std::move(value)...);
    }
    done = true;
  });
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (!done) throw std::logic_error("runSync: io_context ran out of work before the coroutine finished");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Polls `condition` every 5 ms until it holds or `limit` passes; returns its last value.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The io_context that stands in for the main thread in this test process: made and
// installed as MainActor's executor on first use, and kept for the process's life, so
// main-thread work of every test in the process lands on a live context.
inline asio::io_context& mainThreadContext() {
  static asio::io_context* context = [] {
    auto* io = new asio::io_context;
    MainActor::install(io->get_executor());
    return io;
  }();
  return *context;
}

}  // namespace parlix::test
