// TlsTestProxy: accept, TLS handshake with the test certificate, then a byte pipe each way.
#include "tests/fakes/TlsTestProxy.h"

#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace parlix::fakes {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

auto asTuple() { return asio::as_tuple(asio::use_awaitable); }

}  // namespace

// Coroutines refer to it by `this`; they are destroyed with io_, which it outlives.
class TlsTestProxy::Impl {
 public:
  Impl(const TestCertificate& certificate, uint16_t target)
      : context_(ssl::context::tls_server), acceptor_(io_), target_(target) {
    context_.use_certificate_chain(asio::buffer(certificate.certificatePem));
    context_.use_private_key(asio::buffer(certificate.privateKeyPem), ssl::context::pem);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Impl() {
    asio::post(io_, [this] { io_.stop(); });
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  int failures_ = 0;

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(asTuple());
      if (error) co_return;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    auto client = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), context_);
    auto [handshakeError] = co_await client->async_handshake(ssl::stream_base::server, asTuple());
    if (handshakeError) {
      std::lock_guard lock(mutex_);
      ++failures_;
      co_return;
    }
    {
      const char* name = SSL_get_servername(client->native_handle(), TLSEXT_NAMETYPE_host_name);
      std::lock_guard lock(mutex_);
      names_.push_back(name ? name : "");
    }
    auto upstream = std::make_shared<tcp::socket>(io_);
    auto [connectError] = co_await upstream->async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), target_), asTuple());
    if (connectError) co_return;
    asio::co_spawn(io_, pipe(client, upstream, true), asio::detached);
    co_await pipe(client, upstream, false);
  }

  // Copies one direction until either side ends, then closes both.
  asio::awaitable<void> pipe(std::shared_ptr<ssl::stream<tcp::socket>> tls, std::shared_ptr<tcp::socket> plain,
                             bool fromClient) {
    char buffer[16384];
    for (;;) {
      boost::system::error_code error;
      std::size_t n = 0;
      if (fromClient) {
        std::tie(error, n) = co_await tls->async_read_some(asio::buffer(buffer), asTuple());
        if (!error) std::tie(error, n) = co_await asio::async_write(*plain, asio::buffer(buffer, n), asTuple());
      } else {
        std::tie(error, n) = co_await plain->async_read_some(asio::buffer(buffer), asTuple());
        if (!error) std::tie(error, n) = co_await asio::async_write(*tls, asio::buffer(buffer, n), asTuple());
      }
      if (error) break;
    }
    boost::system::error_code ignored;
    plain->close(ignored);
    tls->lowest_layer().close(ignored);
  }

  asio::io_context io_;
  ssl::context context_;
  tcp::acceptor acceptor_;
  uint16_t target_;
  std::thread thread_;
};

TlsTestProxy::TlsTestProxy(const TestCertificate& certificate, uint16_t targetPort)
    : impl_(std::make_unique<Impl>(certificate, targetPort)) {}

TlsTestProxy::~TlsTestProxy() = default;

uint16_t TlsTestProxy::port() const { return impl_->port(); }

std::vector<std::string> TlsTestProxy::serverNames() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->names_;
}

int TlsTestProxy::failedHandshakes() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->failures_;
}

}  // namespace parlix::fakes
