// WebSocketTask on Boost.Beast: opening (TCP, TLS, upgrade), the continuous reader, the
// writer queue, pings and the close. The only translation unit that compiles Beast's
// client side (about a minute and 1 GB of memory), so keep further Beast code out of
// other files.
#include "Platform/Net/WebSocketTask.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "Platform/Net/EndpointPolicy.h"
#include "Platform/Net/OneShot.h"
#include "Platform/Net/Url.h"

namespace parlix::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxUnreadBytes = 32 * 1024 * 1024;
constexpr auto kCloseGrace = std::chrono::seconds(1);

auto asTuple() { return asio::as_tuple(asio::use_awaitable); }

std::exception_ptr netError(NetError::Code code, std::string text, std::optional<std::string> underlying = {},
                            std::optional<WebSocketCloseInfo> close = {}) {
  return std::make_exception_ptr(NetError(code, std::move(text), std::move(underlying), std::move(close)));
}

using detail::OneShot;
using Receiver = OneShot<WebSocketMessage>;
using Completion = OneShot<>;

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

bool hasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The client TLS settings: the system CA store (including SSL_CERT_FILE/SSL_CERT_DIR when
// set), peer verification, TLS 1.2 or newer. Rebuilt when those variables change.
std::shared_ptr<ssl::context> clientTlsContext() {
  static std::mutex mutex;
  static std::shared_ptr<ssl::context> context;
  static std::string builtFor;
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const std::string key = env("SSL_CERT_FILE") + '\n' + env("SSL_CERT_DIR");
  std::lock_guard lock(mutex);
  if (!context || key != builtFor) {
    auto made = std::make_shared<ssl::context>(ssl::context::tls_client);
    made->set_default_verify_paths();
    made->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(made->native_handle(), TLS1_2_VERSION);
    context = std::move(made);
    builtFor = key;
  }
  return context;
}

// The byte stream under Beast's WebSocket layer: plain TCP or TLS over TCP behind one
// type, so that the (large) WebSocket templates are instantiated once. Both layers are
// owned by the connection; this only forwards to them. Strand only.
class ByteStream {
 public:
  using executor_type = asio::any_io_executor;
  using ReadHandler = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

  ByteStream(executor_type executor, tcp::socket* socket, ssl::stream<tcp::socket&>* tls)
      : executor_(std::move(executor)), socket_(socket), tls_(tls) {}

  executor_type get_executor() const noexcept { return executor_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    auto initiation = [this](auto handler, std::vector<asio::mutable_buffer> bufs) {
      readSome(std::move(bufs), ReadHandler(std::move(handler)));
    };
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        initiation, token,
        std::vector<asio::mutable_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    auto initiation = [this](auto handler, std::vector<asio::const_buffer> bufs) {
      writeSome(std::move(bufs), ReadHandler(std::move(handler)));
    };
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        initiation, token,
        std::vector<asio::const_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)));
  }

  void close() {
    boost::system::error_code ignored;
    socket_->shutdown(tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
  }

  // Beast's customisation points: the connection does its own closing, so a teardown
  // only closes the socket.
  friend void beast_close_socket(ByteStream& stream) { stream.close(); }
  friend void teardown(beast::role_type, ByteStream& stream, boost::system::error_code& ec) {
    stream.close();
    ec = {};
  }
  template <class Handler>
  friend void async_teardown(beast::role_type, ByteStream& stream, Handler&& handler) {
    stream.close();
    asio::post(stream.get_executor(), [h = std::forward<Handler>(handler)]() mutable { h(boost::system::error_code{}); });
  }

 private:
  void readSome(std::vector<asio::mutable_buffer> bufs, ReadHandler handler) {
    if (tls_) {
      tls_->async_read_some(bufs, std::move(handler));
    } else {
      socket_->async_read_some(bufs, std::move(handler));
    }
  }
  void writeSome(std::vector<asio::const_buffer> bufs, ReadHandler handler) {
    if (tls_) {
      tls_->async_write_some(bufs, std::move(handler));
    } else {
      socket_->async_write_some(bufs, std::move(handler));
    }
  }

  executor_type executor_;
  tcp::socket* socket_;
  ssl::stream<tcp::socket&>* tls_;
};

HttpResponseHead headOf(const websocket::response_type& response) {
  HttpResponseHead head;
  head.status = static_cast<int>(response.result_int());
  for (const auto& field : response) head.headers.add(std::string(field.name_string()), std::string(field.value()));
  return head;
}

bool isSendableCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006) ||
         (code >= 3000 && code <= 4999);
}

// Drops, when its execution context shuts down, the waiters that the context's live
// connections still hold, as the context destroys its own pending operations; otherwise a
// caller waiting in receive() and the connection would keep each other alive.
class ConnectionRegistry : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit ConnectionRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(std::weak_ptr<WebSocketTask::Connection> connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& c) { return c.expired(); });
    connections_.push_back(std::move(connection));
  }

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::vector<std::weak_ptr<WebSocketTask::Connection>> connections_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// One connection: the protocol work and the state behind a task. Everything marked
// "strand" runs on strand_ only; coroutines hold the connection alive until they return.
// The snapshot fields under mutex_ are read from any thread.
class WebSocketTask::Connection : public std::enable_shared_from_this<WebSocketTask::Connection> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  Connection(asio::any_io_executor base, WebSocketRequest request, std::optional<Url> url, std::exception_ptr invalid)
      : base_(std::move(base)),
        strand_(asio::make_strand(base_)),
        request_(std::move(request)),
        url_(std::move(url)),
        invalid_(std::move(invalid)),
        socket_(strand_),
        resolver_(strand_),
        openTimer_(strand_),
        closeTimer_(strand_) {
    if (!invalid_ && url_->isSecure()) {
      context_ = clientTlsContext();
      tls_ = std::make_unique<ssl::stream<tcp::socket&>>(socket_, *context_);
    }
    ws_.emplace(asio::any_io_executor(strand_), &socket_, tls_.get());
    ws_->read_message_max(kMaxMessageBytes);
    ws_->auto_fragment(false);
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongArrived(std::string_view(payload.data(), payload.size()));
    });
  }

  // ----- any thread
  void resume() {
    asio::post(strand_, [self = shared_from_this()] { self->doResume(); });
  }

  void cancel(uint16_t code, std::string reason) {
    asio::post(strand_, [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
      self->doCancel(code, std::move(reason));
    });
  }

  template <class Handler>
  void armReceive(Handler handler) {
    auto shot = Receiver::arm(std::move(handler), base_);
    asio::post(strand_, [self = shared_from_this(), shot] { self->doReceive(shot); });
  }

  template <class Handler>
  void armSend(WebSocketMessage message, Handler handler) {
    auto shot = Completion::arm(std::move(handler), base_);
    asio::post(strand_, [self = shared_from_this(), shot, message = std::move(message)]() mutable {
      self->doSend(std::move(message), shot);
    });
  }

  void sendPing(PongHandler onPong) {
    asio::post(strand_, [self = shared_from_this(), onPong = std::move(onPong)]() mutable {
      self->doPing(std::move(onPong));
    });
  }

  WebSocketTaskState state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::optional<HttpResponseHead> response() const {
    std::lock_guard lock(mutex_);
    return response_;
  }
  std::optional<WebSocketCloseInfo> peerClose() const {
    std::lock_guard lock(mutex_);
    return peerClose_;
  }
  std::exception_ptr error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // Only while the execution context shuts down (nothing runs on it any more).
  void abandonWaiters() {
    receivers_.clear();
    outbox_.clear();
    pings_.clear();
  }

 private:
  struct Outgoing {
    bool isPing = false;
    WebSocketMessage message;
    std::string pingPayload;
    std::shared_ptr<Completion> done;
  };

  // ----- strand
  void setState(WebSocketTaskState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  bool ended() const { return terminal_ != nullptr; }

  // The first end wins: records why, fails every waiter, ping and queued send. Unread
  // messages stay readable unless the owner cancelled.
  void finish(std::exception_ptr why, bool keepInbox) {
    if (terminal_) return;
    terminal_ = why;
    {
      std::lock_guard lock(mutex_);
      error_ = why;
    }
    if (!keepInbox) {
      inbox_.clear();
      inboxBytes_ = 0;
    }
    for (auto& receiver : receivers_) receiver->complete(why, WebSocketMessage{});
    receivers_.clear();
    for (auto& item : outbox_) {
      if (item.done) item.done->complete(why);
    }
    outbox_.clear();
    for (auto& [id, handler] : pings_) postPong(std::move(handler), why);
    pings_.clear();
  }

  // The connection failed on its own: record why and close the socket.
  void fail(std::exception_ptr why) {
    finish(std::move(why), true);
    closeTransport();
    setState(WebSocketTaskState::closed);
  }

  void closeTransport() {
    boost::system::error_code ignored;
    resolver_.cancel();
    openTimer_.cancel();
    closeTimer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void doResume() {
    if (resumed_ || terminal_) return;
    resumed_ = true;
    if (invalid_) {
      finish(invalid_, false);
      setState(WebSocketTaskState::closed);
      return;
    }
    setState(WebSocketTaskState::connecting);
    openTimer_.expires_after(request_.timeout);
    openTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->ended()) return;
      self->fail(netError(NetError::Code::timedOut, "The WebSocket opening timed out"));
    });
    asio::co_spawn(strand_, open(shared_from_this()), asio::detached);
  }

  void doCancel(uint16_t code, std::string reason) {
    if (cancelRequested_) return;
    cancelRequested_ = true;
    const auto before = state();
    if (before == WebSocketTaskState::closed) return;
    finish(netError(NetError::Code::cancelled, "The WebSocket connection was cancelled"), false);
    if (before == WebSocketTaskState::open && isSendableCloseCode(code)) {
      if (reason.size() > 123) reason.resize(123);
      setState(WebSocketTaskState::closing);
      closeTimer_.expires_after(kCloseGrace);
      closeTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return;
        self->closeTransport();
        self->setState(WebSocketTaskState::closed);
      });
      if (writing_) {
        pendingClose_.emplace(code, std::move(reason));
      } else {
        asio::co_spawn(strand_, closeLoop(shared_from_this(), code, std::move(reason)), asio::detached);
      }
      return;
    }
    closeTransport();
    setState(WebSocketTaskState::closed);
  }

  void doReceive(std::shared_ptr<Receiver> receiver) {
    if (!inbox_.empty()) {
      const std::size_t size = inbox_.front().payload.size();
      if (receiver->complete(nullptr, std::move(inbox_.front()))) {
        inboxBytes_ -= std::min(inboxBytes_, size);
        inbox_.pop_front();
      }
      return;
    }
    if (terminal_) {
      receiver->complete(terminal_, WebSocketMessage{});
      return;
    }
    receivers_.push_back(std::move(receiver));
  }

  void doSend(WebSocketMessage message, std::shared_ptr<Completion> done) {
    if (terminal_) {
      done->complete(terminal_);
      return;
    }
    outbox_.push_back(Outgoing{false, std::move(message), {}, std::move(done)});
    startWriter();
  }

  void doPing(PongHandler onPong) {
    if (terminal_) {
      postPong(std::move(onPong), terminal_);
      return;
    }
    const uint64_t sequence = nextPing_++;
    pings_.emplace_back(sequence, std::move(onPong));
    outbox_.push_back(Outgoing{true, {}, std::to_string(sequence), nullptr});
    startWriter();
  }

  void deliver(WebSocketMessage message) {
    if (terminal_) return;
    while (!receivers_.empty()) {
      auto receiver = std::move(receivers_.front());
      receivers_.pop_front();
      if (receiver->complete(nullptr, std::move(message))) return;
    }
    inboxBytes_ += message.payload.size();
    inbox_.push_back(std::move(message));
    if (inboxBytes_ > kMaxUnreadBytes) fail(netError(NetError::Code::tooLarge, "Too many unread WebSocket messages"));
  }

  // A pong answers our ping of that number and every earlier one still waiting.
  void pongArrived(std::string_view payload) {
    uint64_t sequence = 0;
    const auto [end, ec] = std::from_chars(payload.data(), payload.data() + payload.size(), sequence);
    if (ec != std::errc() || end != payload.data() + payload.size()) return;  // not one of ours
    while (!pings_.empty() && pings_.front().first <= sequence) {
      postPong(std::move(pings_.front().second), nullptr);
      pings_.pop_front();
    }
  }

  void postPong(PongHandler handler, std::exception_ptr error) {
    if (handler) asio::post(base_, [handler = std::move(handler), error] { handler(error); });
  }

  void openingFailed(std::exception_ptr why) { fail(std::move(why)); }

  asio::awaitable<void> open(std::shared_ptr<Connection> keepAlive) {
    const Url& url = *url_;
    auto [resolveError, endpoints] =
        co_await resolver_.async_resolve(url.host(), std::to_string(url.effectivePort()), asTuple());
    if (ended()) co_return;
    if (resolveError) {
      openingFailed(netError(NetError::Code::cannotConnect, "Could not resolve the server's host name",
                             resolveError.message()));
      co_return;
    }
    auto [connectError, endpoint] = co_await asio::async_connect(socket_, endpoints, asTuple());
    if (ended()) co_return;
    if (connectError) {
      openingFailed(
          netError(NetError::Code::cannotConnect, "Could not connect to the server", connectError.message()));
      co_return;
    }
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    if (tls_) {
      SSL* tls = tls_->native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(tls);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (isIpLiteral(url.host())) {
        X509_VERIFY_PARAM_set1_ip_asc(param, url.host().c_str());
      } else {
        SSL_set_tlsext_host_name(tls, url.host().c_str());
        X509_VERIFY_PARAM_set1_host(param, url.host().c_str(), 0);
      }
      SSL_set_verify(tls, SSL_VERIFY_PEER, nullptr);
      auto [tlsError] = co_await tls_->async_handshake(ssl::stream_base::client, asTuple());
      if (ended()) co_return;
      if (tlsError) {
        const long verify = SSL_get_verify_result(tls);
        openingFailed(netError(NetError::Code::tlsFailed, "The TLS handshake with the server failed",
                               verify != X509_V_OK ? X509_verify_cert_error_string(verify) : tlsError.message()));
        co_return;
      }
    }
    ws_->set_option(websocket::stream_base::decorator([headers = request_.headers](websocket::request_type& req) {
      req.set(http::field::user_agent, "Parlix");
      for (const auto& [name, value] : headers) {
        if (equalsIgnoringCase(name, "User-Agent")) {
          req.set(http::field::user_agent, value);
        } else {
          req.insert(name, value);
        }
      }
    }));
    websocket::response_type response;
    auto [upgradeError] = co_await ws_->async_handshake(response, url.hostHeader(), url.target(), asTuple());
    if (response.result_int() != 0) {
      std::lock_guard lock(mutex_);
      response_ = headOf(response);
    }
    if (ended()) co_return;
    if (upgradeError == websocket::error::upgrade_declined) {
      openingFailed(netError(NetError::Code::handshakeRejected, "The server refused the WebSocket upgrade (HTTP " +
                                                                     std::to_string(response.result_int()) + ")"));
      co_return;
    }
    if (upgradeError) {
      openingFailed(netError(NetError::Code::connectionLost, "The WebSocket upgrade failed", upgradeError.message()));
      co_return;
    }
    openTimer_.cancel();
    setState(WebSocketTaskState::open);
    startWriter();
    asio::co_spawn(strand_, readLoop(std::move(keepAlive)), asio::detached);
  }

  asio::awaitable<void> readLoop(std::shared_ptr<Connection>) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, bytes] = co_await ws_->async_read(buffer, asTuple());
      if (error) {
        if (ended()) co_return;  // our own close, or a failure already recorded
        if (error == websocket::error::closed) {
          WebSocketCloseInfo info{static_cast<uint16_t>(ws_->reason().code), std::string(ws_->reason().reason.c_str())};
          {
            std::lock_guard lock(mutex_);
            peerClose_ = info;
          }
          fail(netError(NetError::Code::closedByPeer,
                        "The server closed the WebSocket (code " + std::to_string(info.code) + ")", std::nullopt, info));
        } else {
          fail(netError(NetError::Code::connectionLost, "The WebSocket connection was lost", error.message()));
        }
        co_return;
      }
      WebSocketMessage message{ws_->got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::data,
                               beast::buffers_to_string(buffer.data())};
      buffer.consume(buffer.size());
      deliver(std::move(message));
    }
  }

  void startWriter() {
    if (writing_ || ended() || outbox_.empty() || state() != WebSocketTaskState::open) return;
    writing_ = true;
    asio::co_spawn(strand_, writeLoop(shared_from_this()), asio::detached);
  }

  asio::awaitable<void> writeLoop(std::shared_ptr<Connection> keepAlive) {
    while (!outbox_.empty() && !ended()) {
      Outgoing item = std::move(outbox_.front());
      outbox_.pop_front();
      boost::system::error_code error;
      if (item.isPing) {
        std::tie(error) = co_await ws_->async_ping(websocket::ping_data(item.pingPayload.c_str()), asTuple());
      } else {
        ws_->text(item.message.isText());
        std::tie(error, std::ignore) = co_await ws_->async_write(asio::buffer(item.message.payload), asTuple());
      }
      if (error) {
        auto why =
            ended() ? terminal_ : netError(NetError::Code::connectionLost, "Writing to the WebSocket failed", error.message());
        if (item.done) item.done->complete(why);
        if (!ended()) fail(why);
        break;
      }
      if (item.done) item.done->complete(nullptr);
    }
    writing_ = false;
    if (pendingClose_) {
      auto [code, reason] = std::move(*pendingClose_);
      pendingClose_.reset();
      asio::co_spawn(strand_, closeLoop(std::move(keepAlive), code, std::move(reason)), asio::detached);
    }
  }

  asio::awaitable<void> closeLoop(std::shared_ptr<Connection>, uint16_t code, std::string reason) {
    websocket::close_reason frame(static_cast<websocket::close_code>(code));
    frame.reason = reason.c_str();
    co_await ws_->async_close(frame, asTuple());
    closeTransport();
    setState(WebSocketTaskState::closed);
  }

  asio::any_io_executor base_;
  Strand strand_;
  WebSocketRequest request_;
  std::optional<Url> url_;
  std::exception_ptr invalid_;

  // strand
  std::shared_ptr<ssl::context> context_;
  tcp::socket socket_;
  std::unique_ptr<ssl::stream<tcp::socket&>> tls_;
  std::optional<websocket::stream<ByteStream>> ws_;
  tcp::resolver resolver_;
  asio::steady_timer openTimer_;
  asio::steady_timer closeTimer_;
  bool resumed_ = false;
  bool cancelRequested_ = false;
  bool writing_ = false;
  std::optional<std::pair<uint16_t, std::string>> pendingClose_;
  std::exception_ptr terminal_;
  std::deque<WebSocketMessage> inbox_;
  std::size_t inboxBytes_ = 0;
  std::deque<std::shared_ptr<Receiver>> receivers_;
  std::deque<Outgoing> outbox_;
  std::deque<std::pair<uint64_t, PongHandler>> pings_;
  uint64_t nextPing_ = 1;

  mutable std::mutex mutex_;
  WebSocketTaskState state_ = WebSocketTaskState::suspended;
  std::optional<HttpResponseHead> response_;
  std::optional<WebSocketCloseInfo> peerClose_;
  std::exception_ptr error_;
};

namespace {

std::shared_ptr<WebSocketTask::Connection> makeConnection(const asio::any_io_executor& executor,
                                                          const WebSocketRequest& request) {
  std::exception_ptr invalid;
  auto url = Url::parse(request.url);
  if (!url || (url->scheme() != "ws" && url->scheme() != "wss")) {
    invalid = netError(NetError::Code::invalidRequest, "The WebSocket URL is not valid");
  } else if (!EndpointPolicy::isAllowedWebSocketUrl(*url)) {
    invalid = netError(NetError::Code::insecureUrl,
                       "Cleartext WebSocket connections are allowed only to this machine; use wss://");
  } else {
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || hasLineBreak(name) || hasLineBreak(value)) {
        invalid = netError(NetError::Code::invalidRequest, "A WebSocket request header is not valid");
      }
    }
  }
  auto connection = std::make_shared<WebSocketTask::Connection>(executor, request, std::move(url), invalid);
  asio::use_service<ConnectionRegistry>(asio::query(executor, asio::execution::context)).add(connection);
  return connection;
}

void ConnectionRegistry::shutdown() {
  std::vector<std::weak_ptr<WebSocketTask::Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& weak : connections) {
    if (auto connection = weak.lock()) connection->abandonWaiters();
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::shared_ptr<WebSocketTask> WebSocketTask::make(asio::any_io_executor executor, WebSocketRequest request) {
  return std::shared_ptr<WebSocketTask>(new WebSocketTask(std::move(executor), std::move(request)));
}

WebSocketTask::WebSocketTask(asio::any_io_executor executor, WebSocketRequest request)
    : executor_(std::move(executor)), request_(std::move(request)), connection_(makeConnection(executor_, request_)) {}

WebSocketTask::~WebSocketTask() { connection_->cancel(1001, {}); }

void WebSocketTask::resume() { connection_->resume(); }

asio::awaitable<WebSocketMessage> WebSocketTask::receive() {
  auto connection = connection_;
  auto initiation = [connection](auto handler) { connection->armReceive(std::move(handler)); };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), Receiver::Signature>(initiation,
                                                                                             asio::use_awaitable);
}

asio::awaitable<void> WebSocketTask::send(WebSocketMessage message) {
  auto connection = connection_;
  auto initiation = [connection](auto handler, WebSocketMessage m) {
    connection->armSend(std::move(m), std::move(handler));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), Completion::Signature>(initiation, asio::use_awaitable,
                                                                                     std::move(message));
}

void WebSocketTask::sendPing(PongHandler onPong) { connection_->sendPing(std::move(onPong)); }

asio::awaitable<void> WebSocketTask::ping() {
  auto connection = connection_;
  auto fallback = executor_;
  auto initiation = [connection, fallback](auto handler) {
    auto shot = Completion::arm(std::move(handler), fallback);
    connection->sendPing([shot](std::exception_ptr error) { shot->complete(error); });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), Completion::Signature>(initiation, asio::use_awaitable);
}

void WebSocketTask::cancel(uint16_t closeCode, std::string reason) { connection_->cancel(closeCode, std::move(reason)); }

WebSocketTaskState WebSocketTask::state() const { return connection_->state(); }
std::optional<HttpResponseHead> WebSocketTask::response() const { return connection_->response(); }
std::optional<WebSocketCloseInfo> WebSocketTask::peerClose() const { return connection_->peerClose(); }
std::exception_ptr WebSocketTask::error() const { return connection_->error(); }

}  // namespace parlix::platform
