// The desktop the injection code works on, and the rule of where its accessibility work
// runs.
//
// All requests to other applications' accessibility go to the accessibility thread, one
// work item at a time, the caller awaiting the result (perform). Requests to this
// application's own process go there too: its interface answers the bus from the GUI
// thread, so asking it from the GUI thread would wait on itself, while the accessibility
// thread never does. One thread serves both the control work (capture, focus tests,
// writes) and the observation reads, since the bus library is not thread-safe.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Clipboard.h"
#include "Platform/Desktop/Keyboard.h"
#include "Platform/Desktop/WindowSystem.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// References to the desktop adapters; whoever builds it keeps them alive longer.
struct InjectionDesktop {
  platform::Accessibility& accessibility;
  platform::WindowSystem& windows;
  platform::Keyboard& keyboard;
  platform::Clipboard& clipboard;
  int32_t ownPid = 0;

  // Whether a password field has the keyboard (the counterpart of secure event input):
  // nothing is read or captured then. Any thread.
  bool secureInputEnabled() const { return accessibility.passwordFieldFocused(); }
};

// Awaits `operation` without passing the caller's cancellation on: work that must finish
// (a key press half sent, a field write and its read-back) is always waited for.
template <class T>
awaitable<T> shielded(awaitable<T> operation) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(executor, std::move(operation),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), use_awaitable));
}

inline awaitable<void> shielded(awaitable<void> operation) {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::co_spawn(executor, std::move(operation), asio::bind_cancellation_slot(asio::cancellation_slot(), use_awaitable));
}

// Runs `work` on the accessibility thread and resumes the caller with its result (or
// its exception), whether or not the caller was cancelled meanwhile: accessibility
// requests are bounded by their time-out, and their effects must be known.
template <class F>
awaitable<std::invoke_result_t<F&>> perform(platform::Accessibility& accessibility, F work) {
  using R = std::invoke_result_t<F&>;
  auto box = std::make_shared<OnceBox<R>>();
  accessibility.post([box, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        box->resume();
      } else {
        box->resume(work());
      }
    } catch (...) {
      box->fail(std::current_exception());
    }
  });
  co_return co_await shielded(box->wait());
}

}  // namespace parlix
