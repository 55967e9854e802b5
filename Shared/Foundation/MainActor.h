// The executor of the main thread. Work the app binds to its main thread (session
// state, view models) hops here with `co_await asio::post(MainActor::executor(), use_awaitable)`.
// The app installs an executor that posts into its event loop; services and tests
// install an io_context's executor.
#pragma once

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

}  // namespace parlix
