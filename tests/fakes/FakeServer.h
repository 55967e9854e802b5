// FakeServer: a loopback HTTP and WebSocket server for tests, on which each test scripts
// the dialogue of the cloud service it stands in for.
//
//   fakes::FakeServer server;
//   server.onWebSocket("/transcribe-websocket", [](fakes::FakeWebSocket& ws) -> asio::awaitable<void> {
//     auto config = co_await ws.receiveJson();                 // first message
//     EXPECT_EQ(config.value("model", ""), "stt-rt");
//     co_await ws.sleep(std::chrono::milliseconds(20));
//     co_await ws.sendJson({{"tokens", nlohmann::json::array()}});
//     auto audio = co_await ws.receive(fakes::FakeWebSocket::binaryOnly);  // skips keep-alives
//     co_await ws.close(1000);
//   });
//   server.refuseWebSocket("/v1/listen", fakes::FakeReply::json(401, {{"err", "bad key"}})
//                                            .header("dg-request-id", "r-1"), 1);   // first upgrade only
//   server.onHttp("GET", "/v1/user/subscription", [](const fakes::FakeRequest& r) {
//     return fakes::FakeReply::json(200, {{"tier", "free"}});
//   });
//   std::string url = server.wsUrl("/transcribe-websocket?lang=en");
//
// Dialogues are C++20 coroutines that run on the server's own thread, one per accepted
// connection; EXPECT_* may be used inside them (ASSERT_* may not: they return). An
// exception that escapes a dialogue is recorded in failures() and printed. Every
// connection is read continuously, so pings are answered while the dialogue sleeps.
// g++ 12 miscompiles a co_await in a loop condition (`while (co_await ws.receive())`):
// keep the awaited value in a named variable inside the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace parlix::fakes {

using Milliseconds = std::chrono::milliseconds;

// An HTTP request or WebSocket upgrade as the server received it.
struct FakeRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::optional<std::string>>> queryItems;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // first; any letter case
  // First value of a query item ("" for one written without '='); nullopt when absent.
  std::optional<std::string> query(std::string_view name) const;
  std::vector<std::string> queryAll(std::string_view name) const;
  nlohmann::json bodyJson() const;  // throws on malformed JSON
};

struct FakeFrame {
  bool text = true;
  std::string payload;
  bool isText() const { return text; }
  nlohmann::json json() const { return nlohmann::json::parse(payload); }  // throws on malformed JSON
};

// The HTTP reply of a route, or of a refused WebSocket upgrade.
struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not empty the body is streamed instead (chunked encoding): each piece is written
  // after its delay.
  std::vector<std::pair<Milliseconds, std::string>> chunks;
  // A network that misbehaves (plain bodies only): the connection ends without a reply,
  // or after this many bytes of the body (its Content-Length still says the whole); the
  // body stops for a while after a number of its bytes.
  bool dropConnection = false;
  std::optional<std::size_t> cutAfterBytes;
  std::vector<std::pair<std::size_t, Milliseconds>> pauses;

  static FakeReply json(int status, const nlohmann::json& body);
  // The connection closes at once: no status line, no headers.
  static FakeReply dropped();
  static FakeReply text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
  // A "text/event-stream" reply with no pieces yet; add them with chunk().
  static FakeReply eventStream(int status = 200);
  FakeReply& header(std::string name, std::string value);
  FakeReply& chunk(std::string piece, Milliseconds after = Milliseconds(0));
  FakeReply& cutAfter(std::size_t bytes);
  FakeReply& pauseAfter(std::size_t bytes, Milliseconds duration);
};

// The server side of one accepted WebSocket. Its coroutines and actions run on the
// server's thread (inside a dialogue); the accessors marked "any thread" are for the test.
class FakeWebSocket {
 public:
  using Filter = std::function<bool(const FakeFrame&)>;
  static bool binaryOnly(const FakeFrame& frame) { return !frame.text; }
  static bool textOnly(const FakeFrame& frame) { return frame.text; }

  virtual ~FakeWebSocket() = default;

  virtual const FakeRequest& request() const = 0;  // any thread

  // The next frame from the client, or nullopt once the connection has ended.
  virtual boost::asio::awaitable<std::optional<FakeFrame>> receive() = 0;
  // The next frame that `accept` admits; the others are dropped (keep-alives, audio).
  boost::asio::awaitable<std::optional<FakeFrame>> receive(Filter accept);
  // The next text frame as JSON; throws when the connection ends first or it is no JSON.
  boost::asio::awaitable<nlohmann::json> receiveJson();
  // Keeps receiving (into received()) until the connection ends: a peer that just listens.
  boost::asio::awaitable<void> readUntilEnd();

  virtual boost::asio::awaitable<void> sendText(std::string text) = 0;
  virtual boost::asio::awaitable<void> sendBinary(std::string bytes) = 0;
  boost::asio::awaitable<void> sendJson(const nlohmann::json& value);
  virtual boost::asio::awaitable<void> sleep(Milliseconds duration) = 0;
  // The closing handshake with this code and reason.
  virtual boost::asio::awaitable<void> close(uint16_t code = 1000, std::string reason = {}) = 0;
  // Breaks the TCP connection without a close frame.
  virtual void drop() = 0;
  // Stops reading for good while the connection stays open: pings go unanswered and
  // nothing more is received (a half-dead peer). Called at the start of a dialogue it holds
  // from the first byte; later, a ping already read may still be answered.
  virtual void freeze() = 0;

  // Any thread.
  virtual bool ended() const = 0;
  // The close frame the client sent (code, reason), once it sent one.
  virtual std::optional<std::pair<uint16_t, std::string>> clientClose() const = 0;
  // Every frame received so far, in order (also those a filter dropped).
  virtual std::vector<FakeFrame> received() const = 0;
};

// Owns an io_context on a thread of its own, listening on 127.0.0.1 at an ephemeral port.
// Routes may be added before or while clients connect. Every method: any thread.
// Destroying the server closes every connection at once; drop the connections() you
// hold before it.
class FakeServer {
 public:
  using Dialogue = std::function<boost::asio::awaitable<void>(FakeWebSocket& socket)>;
  // nullopt admits the upgrade; a reply refuses it with that reply.
  using Admission = std::function<std::optional<FakeReply>(const FakeRequest& request)>;
  using HttpHandler = std::function<FakeReply(const FakeRequest& request)>;

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  uint16_t port() const { return port_; }
  std::string wsUrl(std::string_view target = "/") const;    // "ws://127.0.0.1:<port><target>"
  std::string httpUrl(std::string_view target = "/") const;  // "http://127.0.0.1:<port><target>"

  // Upgrades to `path` (the target without its query) run `dialogue`. Upgrades to a path
  // without one are refused with 404. A dialogue that returns leaves the connection open.
  void onWebSocket(std::string path, Dialogue dialogue);
  // Decides each upgrade of `path` before its dialogue.
  void admitWebSocket(std::string path, Admission admission);
  // Refuses the next `times` upgrades of `path` with `reply` (every one when negative).
  void refuseWebSocket(std::string path, FakeReply reply, int times = -1);
  // Answers each admitted upgrade of `path` only after `delay` (a slow handshake).
  void delayWebSocket(std::string path, Milliseconds delay);
  void onHttp(std::string method, std::string path, HttpHandler handler);

  // Every request so far, upgrades included, in arrival order.
  std::vector<FakeRequest> requests() const;
  // Accepted WebSocket connections so far, in order.
  std::vector<std::shared_ptr<FakeWebSocket>> connections() const;
  // Waits (polling) until at least `count` connections were accepted.
  bool waitForConnections(std::size_t count, Milliseconds limit = std::chrono::seconds(5)) const;
  // Texts of exceptions that escaped dialogues or handlers.
  std::vector<std::string> failures() const;

  boost::asio::any_io_executor executor() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace parlix::fakes
