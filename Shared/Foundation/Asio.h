// The Asio pieces every async module uses, under one alias.
#pragma once

#include <exception>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace parlix {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

// True when `e` is the error an Asio operation reports after being cancelled.
bool isCancellation(std::exception_ptr e);

namespace asio_detail {

// Runs `operation` and keeps its value in `slot`. Lets a helper that hands coroutines
// to Asio (co_spawn, parallel groups, channels) be compiled once, for awaitable<void>,
// instead of once per result type in every file that uses it: the typed caller keeps
// the slot in its own frame and reads it after the erased operation has finished.
template <class T>
awaitable<void> keepResult(awaitable<T> operation, std::optional<T>& slot) {
  T value = co_await std::move(operation);
  slot.emplace(std::move(value));
}

}  // namespace asio_detail

}  // namespace parlix
