// The executor of the main thread, where the app's session state and view models live.
//
// Any coroutine reaches the main thread by awaiting a body there, and resumes on its own
// executor afterwards:
//   auto title = co_await onMain(model.currentTitle());      // body runs on the main thread
//   asio::steady_timer tick(MainActor::executor(), 100ms);   // timers may use it too
// The app installs an executor that posts into its Qt event loop; services and tests
// install an io_context's executor, so logic bound to the main thread builds and tests
// without Qt. When the main loop ends before a body has started, the body is dropped:
// the awaiting coroutine is destroyed without resuming (its destructors run), as with
// work left in a destroyed io_context, so nothing waits for a loop that is gone.
#pragma once

#include <utility>

#include "Shared/Foundation/Asio.h"

namespace parlix {

class MainActor {
 public:
  // Any thread. Installed once, before any main-thread work is posted.
  static void install(asio::any_io_executor executor);
  // Any thread. Throws std::logic_error when nothing was installed.
  static asio::any_io_executor executor();
  static bool isInstalled();
};

// Any thread. Runs `body` on the main thread and resumes the caller on its own executor
// with the result (or the exception) of `body`.
template <class T>
awaitable<T> onMain(awaitable<T> body) {
  return asio::co_spawn(MainActor::executor(), std::move(body), use_awaitable);
}

}  // namespace parlix
