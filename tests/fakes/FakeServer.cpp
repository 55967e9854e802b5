// FakeServer on Boost.Beast: accept loop, HTTP routes (whole and chunked replies) and
// WebSocket upgrades with admission; each accepted WebSocket is a ServerWebSocket.
#include "tests/fakes/FakeServer.h"
#include "tests/fakes/ServerWebSocket.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <iostream>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "Platform/Net/Url.h"

namespace parlix::fakes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

auto asTuple() { return asio::as_tuple(asio::use_awaitable); }

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

FakeRequest toFakeRequest(const http::request<http::string_body>& req) {
  FakeRequest out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  out.path = out.target.substr(0, out.target.find('?'));
  for (const auto& field : req) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = req.body();
  if (auto url = platform::Url::parse("http://fake" + out.target)) {
    if (auto items = url->queryItems()) {
      for (auto& item : *items) out.queryItems.emplace_back(std::move(item.name), std::move(item.value));
    }
  }
  return out;
}

template <class Body>
void applyReply(http::response<Body>& res, const FakeReply& reply, bool keepAlive) {
  res.result(static_cast<unsigned>(reply.status));
  res.set(http::field::server, "ParlixFake");
  for (const auto& [name, value] : reply.headers) res.insert(name, value);
  res.keep_alive(keepAlive);
}

}  // namespace

// --------------------------------------------------------------------------------------
// FakeRequest and FakeReply

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (sameText(n, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> FakeRequest::query(std::string_view name) const {
  for (const auto& [n, v] : queryItems) {
    if (n == name) return v.value_or("");
  }
  return std::nullopt;
}

std::vector<std::string> FakeRequest::queryAll(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : queryItems) {
    if (n == name) out.push_back(v.value_or(""));
  }
  return out;
}

nlohmann::json FakeRequest::bodyJson() const { return nlohmann::json::parse(body); }

FakeReply FakeReply::json(int status, const nlohmann::json& body) {
  FakeReply reply;
  reply.status = status;
  reply.body = body.dump();
  reply.headers.emplace_back("Content-Type", "application/json");
  return reply;
}

FakeReply FakeReply::text(int status, std::string body, std::string contentType) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", std::move(contentType));
  return reply;
}

FakeReply FakeReply::eventStream(int status) {
  FakeReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "text/event-stream");
  reply.headers.emplace_back("Cache-Control", "no-cache");
  return reply;
}

FakeReply& FakeReply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

FakeReply& FakeReply::chunk(std::string piece, Milliseconds after) {
  chunks.emplace_back(after, std::move(piece));
  return *this;
}

FakeReply FakeReply::dropped() {
  FakeReply reply;
  reply.dropConnection = true;
  return reply;
}

FakeReply& FakeReply::cutAfter(std::size_t bytes) {
  cutAfterBytes = bytes;
  return *this;
}

FakeReply& FakeReply::pauseAfter(std::size_t bytes, Milliseconds duration) {
  pauses.emplace_back(bytes, duration);
  return *this;
}


// --------------------------------------------------------------------------------------

// Coroutines of the server refer to it by `this`: they are destroyed with io_, which the
// server outlives.
class FakeServer::Impl {
 public:
  Impl() : acceptor_(io_) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
  }

  // Connections must go before io_ (Beast unregisters them from a service of it); the
  // ones pending coroutines still hold go with io_ itself.
  ~Impl() {
    connections_.clear();
    connectionsOnThread_.clear();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void start() {
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  void stop() {
    asio::post(io_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      for (auto& socket : sockets_) {
        if (auto s = socket.lock()) {
          s->shutdown(tcp::socket::shutdown_both, ignored);
          s->close(ignored);
        }
      }
      for (auto& connection : connectionsOnThread_) connection->shutdown();
      io_.stop();
    });
    if (thread_.joinable()) thread_.join();
  }

  struct WsRoute {
    Dialogue dialogue;
    Admission admission;
    std::optional<FakeReply> refusal;
    int refusalsLeft = 0;
    Milliseconds delay{0};
  };

  mutable std::mutex mutex_;
  std::map<std::string, WsRoute> wsRoutes_;
  std::map<std::pair<std::string, std::string>, HttpHandler> httpRoutes_;
  std::vector<FakeRequest> requests_;
  std::vector<std::shared_ptr<FakeWebSocket>> connections_;
  std::vector<std::string> failures_;

  asio::io_context io_;

 private:
  void recordFailure(std::string text) {
    std::cerr << "[FakeServer] " << text << std::endl;
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(text));
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(asTuple());
      if (error) co_return;
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      sockets_.push_back(shared);
      asio::co_spawn(io_, serve(shared), asio::detached);
    }
  }

  // The refusal for this upgrade, if any (under mutex_).
  std::optional<FakeReply> admission(const FakeRequest& request, Dialogue& dialogue, Milliseconds& delay) {
    std::lock_guard lock(mutex_);
    auto it = wsRoutes_.find(request.path);
    if (it == wsRoutes_.end()) return FakeReply::text(404, "no WebSocket route");
    WsRoute& route = it->second;
    if (route.refusal && route.refusalsLeft != 0) {
      if (route.refusalsLeft > 0) --route.refusalsLeft;
      return route.refusal;
    }
    if (route.admission) {
      if (auto refusal = route.admission(request)) return refusal;
    }
    if (!route.dialogue) return FakeReply::text(404, "no WebSocket dialogue");
    dialogue = route.dialogue;
    delay = route.delay;
    return std::nullopt;
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    beast::tcp_stream stream(std::move(*socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      auto [readError, bytes] = co_await http::async_read(stream, buffer, req, asTuple());
      if (readError) co_return;
      FakeRequest request = toFakeRequest(req);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (websocket::is_upgrade(req)) {
        Dialogue dialogue;
        Milliseconds delay{0};
        if (auto refusal = admission(request, dialogue, delay)) {
          co_await writeReply(stream, *refusal, false);
          co_return;
        }
        if (delay.count() > 0) {
          asio::steady_timer timer(io_, delay);
          co_await timer.async_wait(asTuple());
        }
        auto connection = detail::makeServerWebSocket(std::move(stream), request);
        if (!co_await connection->accept(req)) co_return;
        connectionsOnThread_.push_back(connection);
        {
          std::lock_guard lock(mutex_);
          connections_.push_back(connection);
        }
        // The dialogue runs up to its first wait before reading starts, so that a freeze()
        // at its start holds before the first byte is read.
        asio::co_spawn(io_, runDialogue(std::move(dialogue), connection), asio::detached);
        connection->startReading();
        co_return;
      }
      FakeReply reply = FakeReply::text(404, "no route");
      HttpHandler handler;
      {
        std::lock_guard lock(mutex_);
        if (auto it = httpRoutes_.find({request.method, request.path}); it != httpRoutes_.end()) handler = it->second;
      }
      if (handler) {
        try {
          reply = handler(request);
        } catch (const std::exception& e) {
          recordFailure("handler of " + request.method + " " + request.path + " threw: " + e.what());
          reply = FakeReply::text(500, "handler failed");
        }
      }
      const bool keepAlive = req.keep_alive() && !reply.cutAfterBytes;
      if (reply.dropConnection) co_return;
      if (!co_await writeReply(stream, reply, keepAlive) || !keepAlive) co_return;
    }
  }

  asio::awaitable<void> runDialogue(Dialogue dialogue, std::shared_ptr<detail::ServerWebSocket> connection) {
    try {
      co_await dialogue(*connection);
    } catch (const std::exception& e) {
      recordFailure("dialogue of " + connection->request().path + " threw: " + e.what());
    }
  }

  asio::awaitable<bool> writeReply(beast::tcp_stream& stream, const FakeReply& reply, bool keepAlive) {
    if (reply.cutAfterBytes || !reply.pauses.empty()) co_return co_await writeUnevenly(stream, reply, keepAlive);
    if (reply.chunks.empty()) {
      http::response<http::string_body> res;
      applyReply(res, reply, keepAlive);
      res.body() = reply.body;
      res.prepare_payload();
      auto [error, bytes] = co_await http::async_write(stream, res, asTuple());
      co_return !error;
    }
    http::response<http::empty_body> res;
    applyReply(res, reply, keepAlive);
    res.chunked(true);
    http::response_serializer<http::empty_body> serializer(res);
    auto [headError, headBytes] = co_await http::async_write_header(stream, serializer, asTuple());
    if (headError) co_return false;
    for (const auto& [after, piece] : reply.chunks) {
      if (after.count() > 0) {
        asio::steady_timer timer(stream.get_executor(), after);
        co_await timer.async_wait(asTuple());
      }
      auto [error, bytes] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece)), asTuple());
      if (error) co_return false;
    }
    auto [lastError, lastBytes] = co_await asio::async_write(stream, http::make_chunk_last(), asTuple());
    co_return !lastError;
  }

  // The head with the whole body's length, then the body with its pauses, up to a cut.
  asio::awaitable<bool> writeUnevenly(beast::tcp_stream& stream, const FakeReply& reply, bool keepAlive) {
    http::response<http::empty_body> res;
    applyReply(res, reply, keepAlive);
    res.content_length(reply.body.size());
    http::response_serializer<http::empty_body> serializer(res);
    auto [headError, headBytes] = co_await http::async_write_header(stream, serializer, asTuple());
    if (headError) co_return false;
    const std::size_t end = std::min(reply.body.size(), reply.cutAfterBytes.value_or(reply.body.size()));
    std::size_t at = 0;
    auto pauses = reply.pauses;
    std::sort(pauses.begin(), pauses.end());
    for (const auto& [after, duration] : pauses) {
      const std::size_t until = std::min(after, end);
      if (until > at) {
        auto [error, bytes] = co_await asio::async_write(stream, asio::buffer(reply.body.data() + at, until - at), asTuple());
        if (error) co_return false;
        at = until;
      }
      asio::steady_timer timer(stream.get_executor(), duration);
      co_await timer.async_wait(asTuple());
    }
    if (end > at) {
      auto [error, bytes] = co_await asio::async_write(stream, asio::buffer(reply.body.data() + at, end - at), asTuple());
      if (error) co_return false;
    }
    if (end < reply.body.size()) {
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return false;
    }
    co_return true;
  }

  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::weak_ptr<tcp::socket>> sockets_;                 // server thread
  std::vector<std::shared_ptr<detail::ServerWebSocket>> connectionsOnThread_;  // server thread
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
  port_ = impl_->port();
  impl_->start();
}

FakeServer::~FakeServer() {
  impl_->stop();
  impl_.reset();  // destroys the pending coroutines with the io_context
}

std::string FakeServer::wsUrl(std::string_view target) const {
  return "ws://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::string FakeServer::httpUrl(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void FakeServer::onWebSocket(std::string path, Dialogue dialogue) {
  std::lock_guard lock(impl_->mutex_);
  impl_->wsRoutes_[std::move(path)].dialogue = std::move(dialogue);
}

void FakeServer::admitWebSocket(std::string path, Admission admission) {
  std::lock_guard lock(impl_->mutex_);
  impl_->wsRoutes_[std::move(path)].admission = std::move(admission);
}

void FakeServer::refuseWebSocket(std::string path, FakeReply reply, int times) {
  std::lock_guard lock(impl_->mutex_);
  auto& route = impl_->wsRoutes_[std::move(path)];
  route.refusal = std::move(reply);
  route.refusalsLeft = times;
}

void FakeServer::delayWebSocket(std::string path, Milliseconds delay) {
  std::lock_guard lock(impl_->mutex_);
  impl_->wsRoutes_[std::move(path)].delay = delay;
}

void FakeServer::onHttp(std::string method, std::string path, HttpHandler handler) {
  std::lock_guard lock(impl_->mutex_);
  impl_->httpRoutes_[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->requests_;
}

std::vector<std::shared_ptr<FakeWebSocket>> FakeServer::connections() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->connections_;
}

bool FakeServer::waitForConnections(std::size_t count, Milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (connections().size() >= count) return true;
    std::this_thread::sleep_for(Milliseconds(2));
  }
  return connections().size() >= count;
}

std::vector<std::string> FakeServer::failures() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->failures_;
}

asio::any_io_executor FakeServer::executor() const { return impl_->io_.get_executor(); }

}  // namespace parlix::fakes
