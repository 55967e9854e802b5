// Helpers of the network tests: a bounded wait on an awaitable, error codes, a port that
// accepts connections and never answers.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "Platform/Net/NetTypes.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {

// The awaitable's value, or nullopt when `limit` passes first (the awaitable is cancelled).
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit, asio::awaitable<T> work) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (std::move(work) || timer.async_wait(asio::use_awaitable));
  if (result.index() == 0) co_return std::move(std::get<0>(result));
  co_return std::nullopt;
}

inline asio::awaitable<bool> within(std::chrono::milliseconds limit, asio::awaitable<void> work) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (std::move(work) || timer.async_wait(asio::use_awaitable));
  co_return result.index() == 0;
}

// Polls `condition` every 2 ms while the caller's executor keeps running; false when
// `limit` passes first.
inline asio::awaitable<bool> pollUntil(std::function<bool()> condition,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// The NetError code an awaitable failed with; nullopt when it succeeded or threw another.
template <class T>
asio::awaitable<std::optional<platform::NetError::Code>> errorCodeOf(asio::awaitable<T> work) {
  try {
    co_await std::move(work);
  } catch (const platform::NetError& e) {
    co_return e.code();
  } catch (...) {
  }
  co_return std::nullopt;
}

inline platform::NetError netErrorOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::NetError& e) {
    return e;
  }
}

// A loopback port that accepts connections and never says a word.
class SilentPort {
 public:
  SilentPort() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentPort() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      held_.push_back(std::move(socket));
      accept();
    });
  }
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<asio::ip::tcp::socket> held_;
  std::thread thread_;
};

// A loopback port on which nothing listens.
inline uint16_t closedPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace parlix::test
