// WebSocketTask: one client WebSocket connection, the stand-in for the platform's
// WebSocket task. The protocol work (TCP, TLS, upgrade, frames) stays in the .cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Net/NetTypes.h"

namespace parlix::platform {

struct WebSocketRequest {
  std::string url;       // wss://…, or ws://… to a loopback host only
  HttpHeaders headers;   // sent with the upgrade request, in order
  // The opening (name resolution, TCP, TLS and the upgrade) must finish within this.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// One received or outgoing message. Data messages carry raw bytes in `payload`.
struct WebSocketMessage {
  enum class Kind { text, data };
  Kind kind = Kind::text;
  std::string payload;

  static WebSocketMessage text(std::string utf8) { return {Kind::text, std::move(utf8)}; }
  static WebSocketMessage data(std::string bytes) { return {Kind::data, std::move(bytes)}; }
  static WebSocketMessage data(std::span<const uint8_t> bytes) {
    return {Kind::data, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
  }
  bool isText() const { return kind == Kind::text; }
  bool operator==(const WebSocketMessage&) const = default;
};

enum class WebSocketTaskState {
  suspended,   // made, resume() not called yet
  connecting,  // resolving, connecting, TLS and upgrade under way
  open,        // messages flow
  closing,     // cancel() sent a close frame and waits briefly for the peer's
  closed,      // finished; error() says why
};

// Made by make(); shared by its owners (an engine's client, the warm pool). Every method:
// any thread. Internally the task runs on a strand of the executor it was made with;
// awaiting callers resume on their own executor, callbacks run on the task's executor.
//
// Like the platform task it stands in for:
// - resume() starts the opening in the background; receive(), send() and pings issued
//   before the connection is open wait for it and fail with the opening's error;
// - after the end of the connection every pending and later operation fails with the
//   error that ended it (error()); messages that arrived before a failure or a close by
//   the peer are still delivered first;
// - TLS always verifies the peer's certificate chain against the system CA store and the
//   host name (SNI is sent); cleartext ws:// is refused for hosts other than this machine.
// Messages are read continuously, so pongs are seen while nobody receives; unread
// messages queue up to a limit (then the connection fails with tooLarge). Cancelling an
// awaiting receive() or ping() only stops that wait; the connection stays usable.
// Dropping the last reference closes the connection (code 1001, going away). A task must
// not outlive the execution context of its executor; when that context shuts down, callers
// still waiting are dropped with it, as its own pending operations are.
class WebSocketTask {
 public:
  using PongHandler = std::function<void(std::exception_ptr error)>;  // null error: pong

  // Never fails: a bad URL shows as the task's error once resumed.
  static std::shared_ptr<WebSocketTask> make(boost::asio::any_io_executor executor, WebSocketRequest request);
  ~WebSocketTask();
  WebSocketTask(const WebSocketTask&) = delete;
  WebSocketTask& operator=(const WebSocketTask&) = delete;

  const WebSocketRequest& request() const { return request_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }

  // Starts the opening; later calls do nothing.
  void resume();

  // The next message, in order. Throws NetError when the connection has ended.
  boost::asio::awaitable<WebSocketMessage> receive();
  // Returns once the message is written to the socket. Throws NetError when the
  // connection has ended or ends first.
  boost::asio::awaitable<void> send(WebSocketMessage message);
  // Sends a ping; `onPong` runs once on the task's executor: with no error when the pong
  // arrives, else with the error that ended the connection.
  void sendPing(PongHandler onPong);
  // The same as an awaitable: returns at the pong, throws NetError otherwise.
  boost::asio::awaitable<void> ping();

  // Ends the connection: a close frame with `closeCode` and `reason` (at most 123 bytes),
  // then the socket is closed once the peer answers or after a short grace. Codes that
  // may not be sent (1005, 1006, 1015, and anything outside 1000-4999) close the socket
  // at once without a frame. Pending and later operations fail with NetError cancelled.
  // Idempotent.
  void cancel(uint16_t closeCode = 1000, std::string reason = {});

  WebSocketTaskState state() const;
  // The response to the upgrade request once one was read: status 101 after a
  // successful opening, the refusal's status and headers otherwise.
  std::optional<HttpResponseHead> response() const;
  // The close frame the peer sent, if it sent one.
  std::optional<WebSocketCloseInfo> peerClose() const;
  // Why the task is closed; null while it is not.
  std::exception_ptr error() const;

  class Connection;  // the implementation, shared with its own pending operations

 private:
  WebSocketTask(boost::asio::any_io_executor executor, WebSocketRequest request);

  boost::asio::any_io_executor executor_;
  WebSocketRequest request_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace parlix::platform
