// WebSocketClient: the transport of one recognition stream of a cloud engine over one
// WebSocket task: start, connection wait, sends, one close, one terminal-failure report.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Net/WebSocketTask.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

// Made by a cloud engine for one stream, over a task it created or took from its warm
// pool; lives on its own queue (the actor pattern of SerialQueue.h). Public methods: any
// thread. It knows no recognition protocol: every received message goes unchanged to the
// engine's handler, one at a time and in order (the next receive is armed only after the
// handler returns). The engine hears of at most one terminal failure per start, before
// the client closes itself; nothing is reported after close(). The client never
// reconnects; a closed client stays closed. Its loops and callbacks hold it weakly, so
// dropping the engine's last reference ends it (and closes the task with 1000).
// Log lines go to the ASR logger, prefixed "[<clientId>] ".
class WebSocketClient : public std::enable_shared_from_this<WebSocketClient> {
 public:
  enum class ConnectionState { disconnected, connecting, connected, closed };
  using Message = platform::WebSocketMessage;
  using MessageHandler = std::function<awaitable<void>(Message message)>;
  using ErrorHandler = std::function<awaitable<void>(std::exception_ptr error)>;

  // Every engine passes 10 seconds between keep-alive pings.
  static std::shared_ptr<WebSocketClient> make(std::shared_ptr<platform::WebSocketTask> task,
                                               double pingIntervalSeconds);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The first 8 characters of a fresh upper-case UUID.
  const std::string& clientId() const { return clientId_; }
  const std::shared_ptr<platform::WebSocketTask>& task() const { return task_; }

  // Resumes the task, starts the keep-alive pings and the receive loop; returns at once.
  // Ignored (with a log line) on a closed client or one already started.
  awaitable<void> start(MessageHandler onMessage, ErrorHandler onError);
  // Returns once a pong or a first message confirms the connection. Throws
  // SharedError::xpcConnectionFailed with the time-out text, "WebSocket already closed",
  // "WebSocket closed" (closed while waiting) or "waitForConnection 被重入调用，旧等待已取消"
  // (a newer wait replaced this one), or the task's error when the confirming ping fails
  // or the connection ends during the wait. A time-out leaves the client open.
  awaitable<void> waitForConnection(double timeoutSeconds);
  // connecting → connected, nothing else.
  awaitable<void> markConnected();
  // Does nothing on a closed client (a warning line); a failed send is logged and thrown.
  awaitable<void> send(Message message);
  // Closes once with code 1000 and the reason's bytes; later calls only log. Never throws.
  awaitable<void> close(std::optional<std::string> reason = std::nullopt);
  awaitable<ConnectionState> connectionState();

  // Any thread. The response to the upgrade request, once there is one.
  std::optional<platform::HttpResponseHead> httpResponse() const { return task_->response(); }
  std::optional<platform::HttpResponseHead> handshakeResponse() const { return httpResponse(); }
  // Any thread. The SharedError a failed connection maps to: for the maker's cloud always
  // one (from the upgrade's status, 0 without one, and its "X-Parlix-Error" header); for
  // the other engines the classification of the status with the error's text as body, or
  // of the text alone without a response; nullopt when nothing is recognised.
  std::optional<SharedError> classifyFailure(EngineType engine, std::exception_ptr error) const;
  std::optional<SharedError> connectionFailureError(EngineType engine, std::exception_ptr error) const {
    return classifyFailure(engine, error);
  }
  // Any thread. "Error: <description>", then the upgrade response's status, Date, Server
  // and request id (with every header, cookies masked, when the status is 400 or more),
  // then " | Underlying: <lower layer's text>" when there is one.
  std::string diagnosticDescription(std::exception_ptr error) const;

  class PingLoop;

 private:
  WebSocketClient(std::shared_ptr<platform::WebSocketTask> task, double pingIntervalSeconds);

  // On queue.
  awaitable<void> doStart(std::shared_ptr<WebSocketClient> self, MessageHandler onMessage, ErrorHandler onError);
  awaitable<void> doWaitForConnection(std::shared_ptr<WebSocketClient> self, double timeoutSeconds);
  awaitable<void> doSend(std::shared_ptr<WebSocketClient> self, Message message);
  awaitable<void> doClose(std::optional<std::string> reason);
  awaitable<void> doMarkConnected(std::shared_ptr<WebSocketClient> self);
  awaitable<ConnectionState> readState(std::shared_ptr<WebSocketClient> self);
  void markConnectedByFirstMessage();
  void resumeConnectionWaiter(std::exception_ptr error);
  void confirmationPong(std::exception_ptr error);
  void startPingLoop(ErrorHandler onError);
  void receiveNext(MessageHandler onMessage, ErrorHandler onError);
  awaitable<void> notifyTerminalError(std::exception_ptr error, std::string context, std::optional<std::string> reason,
                                      ErrorHandler onError);
  static awaitable<void> receiveLoop(std::weak_ptr<WebSocketClient> client,
                                     std::shared_ptr<platform::WebSocketTask> task, MessageHandler onMessage,
                                     ErrorHandler onError);
  static awaitable<void> reportPingFailure(std::weak_ptr<WebSocketClient> client, std::exception_ptr error,
                                           ErrorHandler onError);

  void info(const std::string& text) const;
  void warning(const std::string& text) const;
  void error(const std::string& text) const;

  SerialQueue queue_;
  const std::shared_ptr<platform::WebSocketTask> task_;
  const double pingIntervalSeconds_;
  const std::string clientId_;
  // On queue.
  std::shared_ptr<PingLoop> pingTask_;
  bool isClosed_ = false;
  bool terminalErrorNotified_ = false;
  ConnectionState connectionState_ = ConnectionState::disconnected;
  std::shared_ptr<OnceBox<void>> connectionContinuation_;
  std::shared_ptr<ScheduledWork> connectionTimeoutTask_;
};

std::string_view rawValue(WebSocketClient::ConnectionState state);

}  // namespace parlix
