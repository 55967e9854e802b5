// The server side of a fake WebSocket on Boost.Beast: accept, a reader that answers pings
// and queues frames, sends, close, drop and freeze. The fakes' only translation unit that
// compiles Beast's WebSocket code.
#include "tests/fakes/ServerWebSocket.h"

#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace parlix::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

asio::awaitable<std::optional<FakeFrame>> FakeWebSocket::receive(Filter accept) {
  for (;;) {
    auto frame = co_await receive();
    if (!frame || !accept || accept(*frame)) co_return frame;
  }
}

asio::awaitable<nlohmann::json> FakeWebSocket::receiveJson() {
  auto frame = co_await receive(textOnly);
  if (!frame) throw std::runtime_error("the WebSocket ended before a JSON message arrived");
  co_return frame->json();
}

asio::awaitable<void> FakeWebSocket::readUntilEnd() {
  for (;;) {
    auto frame = co_await receive();
    if (!frame) break;
  }
}

asio::awaitable<void> FakeWebSocket::sendJson(const nlohmann::json& value) { co_await sendText(value.dump()); }

namespace detail {
namespace {

auto asTuple() { return asio::as_tuple(asio::use_awaitable); }

// Server thread, except the accessors under mutex_.

class WsConnection final : public ServerWebSocket, public std::enable_shared_from_this<WsConnection> {
 public:
  WsConnection(beast::tcp_stream stream, FakeRequest request)
      : ws_(std::move(stream)), signal_(ws_.get_executor()), request_(std::move(request)) {
    signal_.expires_at(asio::steady_timer::time_point::max());
  }

  asio::awaitable<bool> accept(const http::request<http::string_body>& req) override {
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "ParlixFake"); }));
    auto [error] = co_await ws_.async_accept(req, asTuple());
    co_return !error;
  }

  void startReading() override { asio::co_spawn(ws_.get_executor(), readLoop(shared_from_this()), asio::detached); }

  const FakeRequest& request() const override { return request_; }

  asio::awaitable<std::optional<FakeFrame>> receive() override {
    auto keep = shared_from_this();
    while (queue_.empty() && !readerDone_) {
      co_await signal_.async_wait(asTuple());
    }
    if (queue_.empty()) co_return std::nullopt;
    FakeFrame frame = std::move(queue_.front());
    queue_.pop_front();
    co_return frame;
  }

  asio::awaitable<void> sendText(std::string text) override { co_await write(true, std::move(text)); }
  asio::awaitable<void> sendBinary(std::string bytes) override { co_await write(false, std::move(bytes)); }

  asio::awaitable<void> sleep(Milliseconds duration) override {
    asio::steady_timer timer(ws_.get_executor(), duration);
    co_await timer.async_wait(asTuple());
  }

  asio::awaitable<void> close(uint16_t code, std::string reason) override {
    auto keep = shared_from_this();
    if (closing_ || readerDone_) co_return;
    closing_ = true;
    websocket::close_reason frame(static_cast<websocket::close_code>(code));
    frame.reason = reason.c_str();
    co_await ws_.async_close(frame, asTuple());
  }

  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Shutting down the receiving side makes every read, pending or not, end at once, while
  // the connection stays up for the client.
  void freeze() override {
    frozen_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_receive, ignored);
  }

  bool ended() const override {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::optional<std::pair<uint16_t, std::string>> clientClose() const override {
    std::lock_guard lock(mutex_);
    return clientClose_;
  }
  std::vector<FakeFrame> received() const override {
    std::lock_guard lock(mutex_);
    return log_;
  }

  // Server thread: ends the connection when the server shuts down.
  void shutdown() override { drop(); }

 private:
  asio::awaitable<void> write(bool text, std::string payload) {
    auto keep = shared_from_this();
    if (readerDone_ && !frozen_) throw std::runtime_error("the WebSocket has ended");
    ws_.text(text);
    auto [error, bytes] = co_await ws_.async_write(asio::buffer(payload), asTuple());
    if (error) throw beast::system_error(error);
  }

  asio::awaitable<void> readLoop(std::shared_ptr<WsConnection>) {
    beast::flat_buffer buffer;
    for (;;) {
      if (frozen_) break;
      auto [error, bytes] = co_await ws_.async_read(buffer, asTuple());
      if (error || frozen_) {
        std::lock_guard lock(mutex_);
        if (error == websocket::error::closed) {
          clientClose_.emplace(static_cast<uint16_t>(ws_.reason().code), std::string(ws_.reason().reason.c_str()));
        }
        if (!frozen_) ended_ = true;
        break;
      }
      FakeFrame frame{ws_.got_text(), beast::buffers_to_string(buffer.data())};
      buffer.consume(buffer.size());
      {
        std::lock_guard lock(mutex_);
        log_.push_back(frame);
      }
      queue_.push_back(std::move(frame));
      signal_.cancel();
    }
    readerDone_ = true;
    signal_.cancel();
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer signal_;  // cancelled to wake receivers
  FakeRequest request_;
  std::deque<FakeFrame> queue_;
  bool readerDone_ = false;
  bool closing_ = false;
  bool frozen_ = false;

  mutable std::mutex mutex_;
  bool ended_ = false;
  std::optional<std::pair<uint16_t, std::string>> clientClose_;
  std::vector<FakeFrame> log_;
};

}  // namespace

std::shared_ptr<ServerWebSocket> makeServerWebSocket(beast::tcp_stream stream, FakeRequest request) {
  return std::make_shared<WsConnection>(std::move(stream), std::move(request));
}

}  // namespace detail
}  // namespace parlix::fakes
