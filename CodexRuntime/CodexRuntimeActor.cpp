// CodexRuntimeActor: start-up handshake, requests and replies, the read loop, notification
// waits, and what the exit of the process or a shutdown ends.
#include "CodexRuntime/CodexRuntimeActor.h"

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::chrono::steady_clock::duration delay(double seconds) { return durationFromSeconds(seconds); }

bool isTurnNotification(std::string_view method) {
  return method == "item/agentMessage/delta" || method == "item/completed" || method == "turn/completed" ||
         method == "error";
}

}  // namespace

CodexRuntimeActor::CodexRuntimeActor(asio::any_io_executor executor, std::shared_ptr<AgentTransporting> transport,
                                     double interruptConvergenceGraceSeconds, Timeouts timeouts)
    : queue_(std::move(executor), "com.tovan.parlix.codex-runtime"),
      transport_(std::move(transport)),
      interruptConvergenceGraceSeconds_(interruptConvergenceGraceSeconds),
      timeouts_(timeouts) {}

awaitable<void> CodexRuntimeActor::start(std::string clientVersion) {
  return onActor<void>([self = shared_from_this(), clientVersion = std::move(clientVersion)](const TaskToken&) {
    return self->doStart(clientVersion);
  });
}

awaitable<void> CodexRuntimeActor::shutdown() {
  return onActor<void>([self = shared_from_this()](const TaskToken&) { return self->doShutdown(); });
}

awaitable<void> CodexRuntimeActor::doStart(std::string clientVersion) {
  if (isStarted_) co_return;
  try {
    transport_->start();
  } catch (const CodexRuntimeFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw CodexRuntimeFailure::launchFailed(e.what());
  }
  isStarted_ = true;
  asio::co_spawn(queue_.executor(), readLoop(), logIfThrown("codex runtime read loop"));

  // Built before the co_await: g++ 12 cannot keep a braced list's array across one.
  AgentJSONValue::Object clientInfo{
      {"name", "parlix"}, {"title", "Parlix"}, {"version", AgentJSONValue(clientVersion)}};
  AgentJSONValue params(AgentJSONValue::Object{{"clientInfo", AgentJSONValue(clientInfo)}});
  co_await request("initialize", std::move(params), timeouts_.request);
  const std::string initialized = RPCRequest{std::nullopt, "initialized", std::nullopt}.encode();
  try {
    co_await transport_->send(initialized);
  } catch (...) {
    throw CodexRuntimeFailure::runtimeCrash();
  }
}

awaitable<void> CodexRuntimeActor::doShutdown() {
  readLoopCancelled_ = true;
  co_await transport_->shutdown();
  failAll(CodexRuntimeFailure::runtimeCrash());
}

awaitable<void> CodexRuntimeActor::readLoop() {
  // The loop keeps the actor alive until the process's events end.
  auto self = shared_from_this();
  for (;;) {
    auto event = co_await transport_->events().next();
    if (!event || readLoopCancelled_) break;
    if (event->kind == AgentTransportEvent::Kind::exited) {
      hasExited_ = true;
      AppLogger::codexRuntime().warning("app-server 退出 (code " + std::to_string(event->code) + ")");
      failAll(CodexRuntimeFailure::runtimeCrash());
    } else {
      handleLine(event->text);
    }
  }
}

void CodexRuntimeActor::handleLine(const std::string& line) {
  RPCIncoming incoming;
  try {
    incoming = RPCIncoming::decode(line);
  } catch (const AgentJSONDecodingError&) {
    AppLogger::codexRuntime().warning("忽略无法解析的协议行 (" + std::to_string(UnicodeText::characterCount(line)) +
                                      " chars)");
    return;
  }
  if (incoming.id && (incoming.result || incoming.error)) {
    auto reply = pendingRequests_.take(*incoming.id);
    if (!reply) return;
    if (!incoming.error) {
      reply->resume(std::move(*incoming.result));
      return;
    }
    const auto* message = incoming.error->stringAt("message");
    const std::string reason = message ? *message : "rpc error";
    if (UnicodeText::lowercased(reason).find("model") != std::string::npos) {
      reply->fail(std::make_exception_ptr(CodexRuntimeFailure::modelUnavailable()));
    } else {
      reply->fail(std::make_exception_ptr(CodexRuntimeFailure::protocolError(reason)));
    }
    return;
  }
  if (incoming.method) {
    handleNotification(*incoming.method, incoming.params ? *incoming.params : AgentJSONValue(AgentJSONValue::Object{}));
  }
}

void CodexRuntimeActor::handleNotification(const std::string& method, const AgentJSONValue& params) {
  if (turnMachine_ && isTurnNotification(method)) {
    if (!activeTurnID_) {
      pendingTurnEvents_.push_back({method, params});
      return;
    }
    if (routeTurnEvent(method, params, *activeTurnID_)) return;
  }
  for (auto it = notificationWaiters_.begin(); it != notificationWaiters_.end(); ++it) {
    if (it->second.method != method || !it->second.predicate(params)) continue;
    auto waiter = std::move(it->second);
    notificationWaiters_.erase(it);
    if (waiter.timer) waiter.timer->cancel();
    waiter.continuation->resume(params);
    return;
  }
  AppLogger::codexRuntime().debug("忽略未订阅 notification: " + method);
}

awaitable<AgentJSONValue> CodexRuntimeActor::request(std::string method, std::optional<AgentJSONValue> params,
                                                     double timeoutSeconds) {
  if (!isStarted_ || hasExited_) throw CodexRuntimeFailure::runtimeCrash();
  const int64_t id = nextRequestID_++;
  const std::string line = RPCRequest{id, method, std::move(params)}.encode();
  // Registered before the line goes out, so a quick reply always finds its caller.
  auto reply = pendingRequests_.add(id);
  pendingRequests_.setTimer(id, queue_.asyncAfter(delay(timeoutSeconds), [weak = weak_from_this(), id, method] {
    if (auto self = weak.lock()) self->expireRequest(id, method);
  }));
  bool sent = true;
  try {
    co_await transport_->send(line);
  } catch (...) {
    sent = false;
  }
  if (!sent) {
    pendingRequests_.take(id);
    throw CodexRuntimeFailure::runtimeCrash();
  }
  co_return co_await reply->wait();
}

void CodexRuntimeActor::expireRequest(int64_t id, const std::string& method) {
  if (auto reply = pendingRequests_.take(id)) reply->fail(std::make_exception_ptr(CodexRuntimeFailure::timeout(method)));
}

awaitable<AgentJSONValue> CodexRuntimeActor::waitForNotification(std::string method, double timeoutSeconds,
                                                                 std::function<bool(const AgentJSONValue&)> predicate) {
  if (hasExited_) throw CodexRuntimeFailure::runtimeCrash();
  const Uuid key = Uuid::random();
  auto continuation = std::make_shared<OnceBox<AgentJSONValue>>();
  auto timer = queue_.asyncAfter(delay(timeoutSeconds), [weak = weak_from_this(), key, method] {
    if (auto self = weak.lock()) self->expireNotificationWaiter(key, method);
  });
  notificationWaiters_.emplace(key, NotificationWaiter{method, std::move(predicate), continuation, timer});
  co_return co_await continuation->wait();
}

void CodexRuntimeActor::expireNotificationWaiter(const Uuid& id, const std::string& method) {
  const auto it = notificationWaiters_.find(id);
  if (it == notificationWaiters_.end()) return;
  auto waiter = std::move(it->second);
  notificationWaiters_.erase(it);
  waiter.continuation->fail(std::make_exception_ptr(CodexRuntimeFailure::timeout(method)));
}

void CodexRuntimeActor::failAll(const CodexRuntimeFailure& failure) {
  pendingRequests_.failAll(std::make_exception_ptr(failure));
  auto waiters = std::move(notificationWaiters_);
  notificationWaiters_.clear();
  for (auto& [key, waiter] : waiters) {
    if (waiter.timer) waiter.timer->cancel();
    waiter.continuation->fail(std::make_exception_ptr(failure));
  }
  if (turnMachine_) {
    turnMachine_->consumeChildExited();
    resolveTurnIfTerminal();
  }
}

void CodexRuntimeActor::resolveTurnIfTerminal() {
  if (!turnMachine_ || !turnMachine_->isTerminal() || !turnContinuation_) return;
  auto continuation = std::move(turnContinuation_);
  turnContinuation_.reset();
  continuation->resume(turnMachine_->result());
}

}  // namespace parlix
