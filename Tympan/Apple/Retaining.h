// Keeps an actor alive while one of its member coroutines runs on its queue.
#pragma once

#include <memory>

#include "Shared/Foundation/Asio.h"

namespace parlix {

//   return onQueue(queue_, retaining(shared_from_this(), doWork(args)));
template <class T, class R>
awaitable<R> retaining([[maybe_unused]] std::shared_ptr<T> owner, awaitable<R> body) {
  co_return co_await std::move(body);
}

template <class T>
awaitable<void> retaining([[maybe_unused]] std::shared_ptr<T> owner, awaitable<void> body) {
  co_await std::move(body);
}

}  // namespace parlix
