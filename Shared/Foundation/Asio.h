// The Asio pieces every async module uses, under one alias.
#pragma once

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

}  // namespace parlix
