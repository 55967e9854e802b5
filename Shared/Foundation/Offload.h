// offload(): run blocking or CPU-heavy work on a worker executor and await its result
// without blocking the caller's strand.
#pragma once

#include <memory>
#include <type_traits>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// `work` must own what it touches (capture by value): when the awaiting coroutine is
// cancelled, the await ends at once with the cancellation error while `work` runs to
// its end and its result is dropped.
template <class F>
awaitable<std::invoke_result_t<F>> offload(asio::any_io_executor worker, F work) {
  using R = std::invoke_result_t<F>;
  auto box = std::make_shared<OnceBox<R>>();
  asio::post(worker, [box, work = std::move(work)]() mutable {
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
  co_return co_await box->wait();
}

}  // namespace parlix
