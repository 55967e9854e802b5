// ServerWebSocket: the server side of one accepted WebSocket as FakeServer drives it
// (its own translation unit, since Beast's WebSocket code is slow to compile).
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "tests/fakes/FakeServer.h"

namespace parlix::fakes::detail {

// Server thread only, apart from FakeWebSocket's accessors for the test.
class ServerWebSocket : public FakeWebSocket {
 public:
  // Answers the upgrade; false when that failed.
  virtual boost::asio::awaitable<bool> accept(
      const boost::beast::http::request<boost::beast::http::string_body>& upgrade) = 0;
  virtual void startReading() = 0;
  // Ends the connection when the server shuts down.
  virtual void shutdown() = 0;
};

std::shared_ptr<ServerWebSocket> makeServerWebSocket(boost::beast::tcp_stream stream, FakeRequest request);

}  // namespace parlix::fakes::detail
