// WebSocketClient: start, receive loop, keep-alive, connection wait, send, close, and
// the diagnostics and failure mapping of a failed connection.
#include "Tympan/Streaming/WebSocketClient.h"

#include <fmt/format.h>

#include "Platform/Net/Url.h"
#include "Shared/Cloud/ParlixCloudSigning.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Stream/CloudASRFailureClassifier.h"

namespace parlix {
namespace {

using platform::NetError;

// The shortest text that reads back as the same number, with ".0" on whole numbers.
std::string secondsText(double seconds) {
  std::string text = fmt::format("{}", seconds);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

bool isSecretHeader(std::string_view name) {
  for (std::string_view secret : {"Set-Cookie", "Set-Cookie2", "Cookie", "Authorization", "Proxy-Authorization"}) {
    if (platform::equalsIgnoringCase(name, secret)) return true;
  }
  return false;
}

std::string headersText(const platform::HttpHeaders& headers) {
  std::string out = "[";
  for (const auto& [name, value] : headers) {
    if (out.size() > 1) out += ", ";
    out += "\"" + name + "\": \"" + (isSecretHeader(name) ? std::string("<redacted>") : value) + "\"";
  }
  return out + "]";
}

std::exception_ptr connectionFailed(std::string message) {
  return std::make_exception_ptr(SharedError::xpcConnectionFailed(std::move(message)));
}

}  // namespace

std::string_view rawValue(WebSocketClient::ConnectionState state) {
  switch (state) {
    case WebSocketClient::ConnectionState::disconnected: return "disconnected";
    case WebSocketClient::ConnectionState::connecting: return "connecting";
    case WebSocketClient::ConnectionState::connected: return "connected";
    case WebSocketClient::ConnectionState::closed: return "closed";
  }
  return "unknown";
}

// The keep-alive loop: a ping every interval, without waiting for its pong; only a pong
// that reports an error counts. Owned by the client; its timer holds it weakly. On queue.
class WebSocketClient::PingLoop : public std::enable_shared_from_this<WebSocketClient::PingLoop> {
 public:
  PingLoop(SerialQueue queue, std::chrono::steady_clock::duration interval,
           std::weak_ptr<platform::WebSocketTask> task, platform::WebSocketTask::PongHandler onPong)
      : queue_(std::move(queue)), interval_(interval), task_(std::move(task)), onPong_(std::move(onPong)) {}

  void start() { schedule(); }

  void cancel() {
    cancelled_ = true;
    if (next_) next_->cancel();
    next_.reset();
  }

 private:
  void schedule() {
    if (cancelled_) return;
    next_ = queue_.asyncAfter(interval_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->tick();
    });
  }

  void tick() {
    if (cancelled_) return;
    auto task = task_.lock();
    if (!task) return;
    task->sendPing(onPong_);
    schedule();
  }

  SerialQueue queue_;
  std::chrono::steady_clock::duration interval_;
  std::weak_ptr<platform::WebSocketTask> task_;
  platform::WebSocketTask::PongHandler onPong_;
  std::shared_ptr<ScheduledWork> next_;
  bool cancelled_ = false;
};

std::shared_ptr<WebSocketClient> WebSocketClient::make(std::shared_ptr<platform::WebSocketTask> task,
                                                       double pingIntervalSeconds) {
  return std::shared_ptr<WebSocketClient>(new WebSocketClient(std::move(task), pingIntervalSeconds));
}

WebSocketClient::WebSocketClient(std::shared_ptr<platform::WebSocketTask> task, double pingIntervalSeconds)
    : queue_(task->executor(), "com.tovan.parlix.asr.websocket"),
      task_(std::move(task)),
      pingIntervalSeconds_(pingIntervalSeconds),
      clientId_(Uuid::random().uuidString().substr(0, 8)) {
  const auto url = platform::Url::parse(task_->request().url);
  AppLogger::asr().debug("[" + clientId_ + "] WebSocketClient 初始化, URL: " + (url ? url->host() : "unknown"));
}

// Nobody else holds the client now, so its fields can be read here.
WebSocketClient::~WebSocketClient() {
  if (pingTask_) pingTask_->cancel();
  if (connectionTimeoutTask_) connectionTimeoutTask_->cancel();
  if (!isClosed_) task_->cancel(1000);
}

void WebSocketClient::info(const std::string& text) const { AppLogger::asr().info("[" + clientId_ + "] " + text); }
void WebSocketClient::warning(const std::string& text) const {
  AppLogger::asr().warning("[" + clientId_ + "] " + text);
}
void WebSocketClient::error(const std::string& text) const { AppLogger::asr().error("[" + clientId_ + "] " + text); }

// ----- public hops onto the queue

awaitable<void> WebSocketClient::start(MessageHandler onMessage, ErrorHandler onError) {
  return onQueue(queue_, doStart(shared_from_this(), std::move(onMessage), std::move(onError)));
}

awaitable<void> WebSocketClient::waitForConnection(double timeoutSeconds) {
  return onQueue(queue_, doWaitForConnection(shared_from_this(), timeoutSeconds));
}

awaitable<void> WebSocketClient::markConnected() {
  return onQueue(queue_, doMarkConnected(shared_from_this()));
}

awaitable<void> WebSocketClient::send(Message message) {
  return onQueue(queue_, doSend(shared_from_this(), std::move(message)));
}

awaitable<void> WebSocketClient::close(std::optional<std::string> reason) {
  auto self = shared_from_this();
  co_await onQueue(queue_, doClose(std::move(reason)));
}

awaitable<WebSocketClient::ConnectionState> WebSocketClient::connectionState() {
  return onQueue(queue_, readState(shared_from_this()));
}

awaitable<void> WebSocketClient::doMarkConnected(std::shared_ptr<WebSocketClient>) {
  if (connectionState_ == ConnectionState::connecting) connectionState_ = ConnectionState::connected;
  co_return;
}

awaitable<WebSocketClient::ConnectionState> WebSocketClient::readState(std::shared_ptr<WebSocketClient>) {
  co_return connectionState_;
}

// ----- on queue

awaitable<void> WebSocketClient::doStart(std::shared_ptr<WebSocketClient>, MessageHandler onMessage,
                                         ErrorHandler onError) {
  if (isClosed_) {
    warning("WebSocket start ignored because client is closed");
    co_return;
  }
  if (connectionState_ != ConnectionState::disconnected) {
    AppLogger::asr().debug("[" + clientId_ + "] WebSocket start ignored because state=" +
                           std::string(rawValue(connectionState_)));
    co_return;
  }
  info("WebSocket 开始连接");
  connectionState_ = ConnectionState::connecting;
  terminalErrorNotified_ = false;
  task_->resume();
  startPingLoop(onError);
  receiveNext(std::move(onMessage), std::move(onError));
  info("WebSocket 连接已启动");
}

void WebSocketClient::startPingLoop(ErrorHandler onError) {
  if (pingTask_) pingTask_->cancel();
  auto onPong = [client = weak_from_this(), queue = queue_, onError](std::exception_ptr failure) {
    if (!failure) return;
    asio::co_spawn(queue.executor(), reportPingFailure(client, failure, onError), logIfThrown("WebSocket ping"));
  };
  pingTask_ = std::make_shared<PingLoop>(queue_, durationFromSeconds(pingIntervalSeconds_), task_, onPong);
  pingTask_->start();
}

awaitable<void> WebSocketClient::reportPingFailure(std::weak_ptr<WebSocketClient> client, std::exception_ptr failure,
                                                   ErrorHandler onError) {
  if (auto self = client.lock()) {
    co_await self->notifyTerminalError(failure, "WebSocket Ping Failed", "ping failed", onError);
  }
}

void WebSocketClient::receiveNext(MessageHandler onMessage, ErrorHandler onError) {
  asio::co_spawn(queue_.executor(), receiveLoop(weak_from_this(), task_, std::move(onMessage), std::move(onError)),
                 logIfThrown("WebSocket receive"));
}

// Runs on the client's queue; holds the client only while it handles what arrived.
awaitable<void> WebSocketClient::receiveLoop(std::weak_ptr<WebSocketClient> client,
                                             std::shared_ptr<platform::WebSocketTask> task, MessageHandler onMessage,
                                             ErrorHandler onError) {
  for (;;) {
    std::optional<Message> message;
    std::exception_ptr failure;
    try {
      message = co_await task->receive();
    } catch (...) {
      failure = std::current_exception();
    }
    auto self = client.lock();
    if (!self) co_return;
    if (failure) {
      co_await self->notifyTerminalError(failure, "WebSocket Receive Failed", std::nullopt, onError);
      co_return;
    }
    self->markConnectedByFirstMessage();
    co_await onMessage(std::move(*message));
    if (self->isClosed_) co_return;
  }
}

void WebSocketClient::markConnectedByFirstMessage() {
  if (connectionState_ != ConnectionState::connecting) return;
  connectionState_ = ConnectionState::connected;
  info("WebSocket 连接已确认（首条消息）");
  resumeConnectionWaiter(nullptr);
}

void WebSocketClient::resumeConnectionWaiter(std::exception_ptr failure) {
  if (!connectionContinuation_) return;
  auto waiter = std::move(connectionContinuation_);
  connectionContinuation_.reset();
  if (connectionTimeoutTask_) connectionTimeoutTask_->cancel();
  connectionTimeoutTask_.reset();
  if (failure) {
    waiter->fail(failure);
  } else {
    waiter->resume();
  }
}

awaitable<void> WebSocketClient::doWaitForConnection(std::shared_ptr<WebSocketClient>, double timeoutSeconds) {
  if (connectionState_ == ConnectionState::connected) co_return;
  if (connectionState_ == ConnectionState::closed || isClosed_) {
    error("waitForConnection 失败 - WebSocket 已关闭");
    throw SharedError::xpcConnectionFailed("WebSocket already closed");
  }
  AppLogger::asr().debug("[" + clientId_ + "] 等待 WebSocket 连接确认...");
  if (connectionTimeoutTask_) connectionTimeoutTask_->cancel();
  connectionTimeoutTask_.reset();
  if (connectionContinuation_) {
    auto older = std::move(connectionContinuation_);
    connectionContinuation_.reset();
    older->fail(connectionFailed("waitForConnection 被重入调用，旧等待已取消"));
  }

  auto waiter = std::make_shared<OnceBox<void>>();
  connectionContinuation_ = waiter;
  task_->sendPing([client = weak_from_this(), queue = queue_](std::exception_ptr failure) {
    queue.post([client, failure] {
      if (auto self = client.lock()) self->confirmationPong(failure);
    });
  });
  const std::string timeoutMessage =
      "WebSocket 连接超时 (" + secondsText(timeoutSeconds) + "s) - 可能原因：认证失败、服务端拒绝、或网络问题";
  connectionTimeoutTask_ = queue_.asyncAfter(
      durationFromSeconds(timeoutSeconds), [client = weak_from_this(), waiter, timeoutMessage] {
        auto self = client.lock();
        // Only for the wait it was started for: a newer wait has a timer of its own.
        if (self && self->connectionContinuation_ == waiter) {
          self->resumeConnectionWaiter(connectionFailed(timeoutMessage));
        }
      });
  co_await waiter->wait();
}

void WebSocketClient::confirmationPong(std::exception_ptr failure) {
  if (!failure) {
    info("WebSocket 连接已确认（ping 成功）");
    if (connectionState_ == ConnectionState::connecting) connectionState_ = ConnectionState::connected;
    resumeConnectionWaiter(nullptr);
    return;
  }
  error("WebSocket 连接确认(Ping)失败: " + diagnosticDescription(failure));
  resumeConnectionWaiter(failure);
}

awaitable<void> WebSocketClient::notifyTerminalError(std::exception_ptr failure, std::string context,
                                                     std::optional<std::string> reason, ErrorHandler onError) {
  if (isClosed_ || terminalErrorNotified_) co_return;
  terminalErrorNotified_ = true;
  error(context + ": " + diagnosticDescription(failure));
  if (onError) co_await onError(failure);
  // A connection wait still pending learns what ended the connection (the refused upgrade,
  // the unreachable host) rather than only that the client closed.
  resumeConnectionWaiter(failure);
  co_await doClose(std::move(reason));
}

awaitable<void> WebSocketClient::doSend(std::shared_ptr<WebSocketClient>, Message message) {
  if (isClosed_) {
    warning("尝试发送消息但连接已关闭");
    co_return;
  }
  try {
    co_await task_->send(std::move(message));
  } catch (...) {
    AppLogger::asr().error("[" + clientId_ + "] 发送消息失败", std::current_exception());
    throw;
  }
}

awaitable<void> WebSocketClient::doClose(std::optional<std::string> reason) {
  if (isClosed_) {
    AppLogger::asr().debug("[" + clientId_ + "] 连接已关闭，跳过重复关闭");
    co_return;
  }
  isClosed_ = true;
  connectionState_ = ConnectionState::closed;
  if (pingTask_) pingTask_->cancel();
  pingTask_.reset();
  if (connectionTimeoutTask_) connectionTimeoutTask_->cancel();
  connectionTimeoutTask_.reset();
  resumeConnectionWaiter(connectionFailed("WebSocket closed"));
  task_->cancel(1000, reason.value_or(""));
  info("WebSocket 已关闭, reason: " + reason.value_or("normal"));
}

// ----- any thread

std::string WebSocketClient::diagnosticDescription(std::exception_ptr failure) const {
  std::string text = "Error: " + describe(failure);
  if (const auto response = task_->response()) {
    text += " | HTTP Status: " + std::to_string(response->status);
    if (auto date = response->headers.value("Date")) text += ", Date: " + *date;
    if (auto server = response->headers.value("Server")) text += ", Server: " + *server;
    auto requestId = response->headers.value("x-request-id");
    if (!requestId) requestId = response->headers.value("dg-request-id");
    if (requestId) text += ", Request-ID: " + *requestId;
    if (response->status >= 400) text += "\n[HTTP Headers] " + headersText(response->headers);
  }
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const NetError& e) {
    if (e.underlying()) text += " | Underlying: " + *e.underlying();
  } catch (...) {
  }
  return text;
}

std::optional<SharedError> WebSocketClient::classifyFailure(EngineType engine, std::exception_ptr failure) const {
  const auto response = task_->response();
  if (engine == EngineType::parlixCloud) {
    const int status = response ? response->status : 0;
    std::optional<std::string> code;
    if (response) code = response->headers.value("X-Parlix-Error");
    return ParlixCloudFailures::asrError(
        ParlixCloudFailures::fromStatus(status, code ? std::optional<std::string_view>(*code) : std::nullopt));
  }
  const std::string description = describe(failure);
  if (response) return CloudASRFailureClassifier::classifyHTTP(engine, response->status, description).sharedError;
  if (auto classification = CloudASRFailureClassifier::classifyText(engine, description)) {
    return classification->sharedError;
  }
  return std::nullopt;
}

}  // namespace parlix
