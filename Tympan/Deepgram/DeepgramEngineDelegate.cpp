// DeepgramEngineDelegate: fields, session opening, audio sending, the KeepAlive loop,
// pre-loading and pre-heating, and the key and callback setters.
#include "Tympan/Deepgram/DeepgramEngineDelegate.h"

#include <atomic>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Tympan/Core/GlobalAPIKeys.h"

namespace parlix {
namespace {

using cloud::shortId;

const AppLogger& log() { return AppLogger::asr(); }

std::string bracketedList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (const auto& value : values) {
    if (out.size() > 1) out += ", ";
    out += "\"" + value + "\"";
  }
  return out + "]";
}

}  // namespace

// The KeepAlive loop of one Nova session: a KeepAlive text every interval until it is
// cancelled, the session closes or disappears, or a send fails. It only reads the record.
// Runs on the engine's queue; holds the engine weakly.
class DeepgramEngineDelegate::KeepAliveLoop : public ScheduledWork,
                                              public std::enable_shared_from_this<KeepAliveLoop> {
 public:
  KeepAliveLoop(std::weak_ptr<DeepgramEngineDelegate> engine, SerialQueue queue, std::string sessionId,
                double intervalSeconds)
      : engine_(std::move(engine)), queue_(std::move(queue)), sessionId_(std::move(sessionId)),
        interval_(durationFromSeconds(intervalSeconds)) {}

  void start() { schedule(); }

  void cancel() override {
    cancelled_ = true;
    if (next_) next_->cancel();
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
    auto engine = engine_.lock();
    if (!engine) return;
    const auto it = engine->sessions_.find(sessionId_);
    if (it == engine->sessions_.end() || it->second.isClosed) return;
    asio::co_spawn(queue_.executor(), send(shared_from_this(), it->second.client), logIfThrown("Deepgram KeepAlive"));
  }

  static awaitable<void> send(std::shared_ptr<KeepAliveLoop> self, std::shared_ptr<WebSocketClient> client) {
    std::exception_ptr failure;
    try {
      co_await client->send(WebSocketClient::Message::text(std::string(kKeepAliveMessage)));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      log().warning(cloud::sessionLine(self->sessionId_, "Deepgram KeepAlive 发送失败: " + describe(failure)));
      co_return;
    }
    self->schedule();
  }

  std::weak_ptr<DeepgramEngineDelegate> engine_;
  SerialQueue queue_;
  std::string sessionId_;
  std::chrono::steady_clock::duration interval_;
  std::atomic<bool> cancelled_ = false;
  std::shared_ptr<ScheduledWork> next_;
};

std::shared_ptr<DeepgramEngineDelegate> DeepgramEngineDelegate::make(asio::any_io_executor executor) {
  return make(std::move(executor), Timing{});
}

std::shared_ptr<DeepgramEngineDelegate> DeepgramEngineDelegate::make(asio::any_io_executor executor, Timing timing,
                                                                     std::shared_ptr<WarmConnectionPool> pool) {
  return std::shared_ptr<DeepgramEngineDelegate>(
      new DeepgramEngineDelegate(std::move(executor), timing, std::move(pool)));
}

DeepgramEngineDelegate::DeepgramEngineDelegate(asio::any_io_executor executor, Timing timing,
                                               std::shared_ptr<WarmConnectionPool> pool)
    : queue_(executor, "com.tovan.parlix.asr.deepgram"),
      executor_(executor),
      timing_(timing),
      connectionPool_(pool ? std::move(pool) : WarmConnectionPool::make(executor)) {}

// Nobody else holds the engine now, so its fields can be read here.
DeepgramEngineDelegate::~DeepgramEngineDelegate() {
  for (auto& [id, state] : sessions_) {
    if (state.keepAliveTask) state.keepAliveTask->cancel();
    if (state.finalizeTimeoutTask) state.finalizeTimeoutTask->cancel();
  }
}

std::map<std::string, std::string> DeepgramEngineDelegate::authorizationHeaders(const std::string& apiKey) {
  return {{"Authorization", "Token " + apiKey}};
}

WarmConnectionPool::WarmConfig DeepgramEngineDelegate::makeWarmConfig(const std::string& url,
                                                                      const std::string& apiKey,
                                                                      DeepgramTransport transport) {
  // Silence that warms the provider's decoder: 20 ms for Nova, one 80 ms Flux piece.
  const std::size_t silence = transport == DeepgramTransport::flux ? kFluxChunkBytes : 640;
  return {EngineType::deepgram, url, authorizationHeaders(apiKey), std::string(silence, '\0')};
}

// ----- public hops onto the queue

awaitable<void> DeepgramEngineDelegate::connect(std::string sessionId, GlobalASRConfig config) {
  return onQueue(queue_, doConnect(shared_from_this(), std::move(sessionId), std::move(config)));
}

awaitable<std::optional<RawEngineResult>> DeepgramEngineDelegate::sendAudio(std::string sessionId,
                                                                            std::vector<uint8_t> data) {
  return onQueue(queue_, doSendAudio(shared_from_this(), std::move(sessionId), std::move(data)));
}

awaitable<std::optional<RawEngineResult>> DeepgramEngineDelegate::finalize(std::string sessionId,
                                                                           double timeoutSeconds) {
  return onQueue(queue_, doFinalize(shared_from_this(), std::move(sessionId), timeoutSeconds));
}

awaitable<void> DeepgramEngineDelegate::close(std::string sessionId) {
  return onQueue(queue_, doClose(shared_from_this(), std::move(sessionId)));
}

awaitable<void> DeepgramEngineDelegate::preloadRuntime() { return onQueue(queue_, doPreload(shared_from_this())); }

awaitable<void> DeepgramEngineDelegate::preheatConnection(std::string apiKey, GlobalASRConfig config) {
  return onQueue(queue_, doPreheat(shared_from_this(), std::move(apiKey), std::move(config)));
}

awaitable<void> DeepgramEngineDelegate::setApiKey(std::string apiKey, std::string sessionId) {
  auto self = shared_from_this();
  co_await onQueue(queue_, cloud::assignEntry(sessionApiKeys_, std::move(sessionId), std::move(apiKey)));
}

awaitable<void> DeepgramEngineDelegate::setResultCallback(ResultCallback callback) {
  auto self = shared_from_this();
  co_await onQueue(queue_, cloud::assign(resultCallback_, std::move(callback)));
}

namespace {
template <class Snapshot, class Sessions>
awaitable<std::optional<Snapshot>> readSnapshot(const Sessions& sessions, std::string sessionId) {
  const auto it = sessions.find(sessionId);
  if (it == sessions.end()) co_return std::nullopt;
  const auto& s = it->second;
  co_return Snapshot{s.transport, s.isClosed, s.warmConnection, s.connectConfirmMs, s.fluxPendingAudio.size(),
                     s.finalText, s.interimText};
}
}  // namespace

awaitable<std::optional<DeepgramEngineDelegate::SessionSnapshot>> DeepgramEngineDelegate::sessionSnapshot(
    std::string sessionId) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, readSnapshot<SessionSnapshot>(sessions_, std::move(sessionId)));
}

// ----- on queue

std::string DeepgramEngineDelegate::apiKeyFor(const std::string& sessionId) const {
  // A session key is used exactly as set, even when empty.
  if (const auto it = sessionApiKeys_.find(sessionId); it != sessionApiKeys_.end()) return it->second;
  return GlobalAPIKeys::globalAPIKey(EngineType::deepgram).value_or("");
}

bool DeepgramEngineDelegate::isCurrentClient(const std::string& sessionId,
                                             const std::shared_ptr<WebSocketClient>& from) const {
  const auto it = sessions_.find(sessionId);
  return it == sessions_.end() || it->second.client == from;
}

void DeepgramEngineDelegate::storeIfCurrent(const std::string& sessionId, const SessionState& state) {
  const auto it = sessions_.find(sessionId);
  if (it != sessions_.end() && it->second.client == state.client) it->second = state;
}

DeepgramEngineDelegate::SessionState DeepgramEngineDelegate::reread(const std::string& sessionId,
                                                                    const SessionState& fallback) const {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second.client != fallback.client) return fallback;
  return it->second;
}

awaitable<void> DeepgramEngineDelegate::doConnect(std::shared_ptr<DeepgramEngineDelegate>, std::string sessionId,
                                                  GlobalASRConfig config) {
  lastUsedConfig_ = config;
  const std::string apiKey = apiKeyFor(sessionId);
  if (apiKey.empty()) throw SharedError::asrEngineUnavailable("Missing Deepgram API key");
  const DeepgramQueryPlan plan = DeepgramQueryPlanner::buildQueryPlan(config, 16000, 1);
  const std::string url = plan.url();

  std::string languageMode = "nil";
  if (config.deepgramAdvanced && config.deepgramAdvanced->languageMode) {
    languageMode = *config.deepgramAdvanced->languageMode == DeepgramLanguageMode::forceMulti ? "forceMulti"
                                                                                              : "followPreferred";
  }
  log().notice(cloud::sessionLine(sessionId, "Deepgram query plan: transport=" + std::string(rawValue(plan.transport)) +
                                   ", endpoint=" + plan.endpointURLString + ", model=" + plan.model +
                                   ", language=" + plan.language + ", languageHints=" +
                                   bracketedList(plan.languageHints) + ", languages=" +
                                   bracketedList(config.allLanguages()) + ", languageMode=" + languageMode));

  const auto headers = authorizationHeaders(apiKey);
  const Date connectStartedAt = cloud::Clock::now();
  auto task = co_await connectionPool_->acquire(EngineType::deepgram, url, headers);
  const bool warm = task != nullptr;
  if (warm) {
    log().info(cloud::sessionLine(sessionId, "Deepgram 使用 warm task（跳过 TCP/TLS 握手）"));
  } else {
    platform::WebSocketRequest request{url, {}, timing_.requestTimeout};
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    task = platform::WebSocketTask::make(executor_, std::move(request));
  }

  auto client = WebSocketClient::make(task, timing_.pingIntervalSeconds);
  const std::weak_ptr<DeepgramEngineDelegate> weak = weak_from_this();
  const std::weak_ptr<WebSocketClient> weakClient = client;
  WebSocketClient::MessageHandler onMessage = [weak, sessionId, weakClient](WebSocketClient::Message message) {
    return deliverMessage(weak, sessionId, weakClient, std::move(message));
  };
  WebSocketClient::ErrorHandler onError = [weak, sessionId, weakClient](std::exception_ptr error) {
    return deliverError(weak, sessionId, weakClient, error);
  };
  co_await client->start(std::move(onMessage), std::move(onError));

  std::optional<int64_t> connectConfirmMs;
  if (warm) {
    log().info("✅ [DeepgramDelegate] WebSocket warm: streamId=" + shortId(sessionId));
  } else {
    const Date waitStart = cloud::Clock::now();
    std::exception_ptr failure;
    try {
      co_await client->waitForConnection(timing_.connectConfirmTimeoutSeconds);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const auto mapped = client->connectionFailureError(EngineType::deepgram, failure);
      co_await discardSession(sessionId, client);
      if (mapped) throw *mapped;
      std::rethrow_exception(failure);
    }
    connectConfirmMs = cloud::elapsedMs(waitStart);
    log().info("✅ [DeepgramDelegate] WebSocket connected: streamId=" + shortId(sessionId) +
               ", elapsed=" + std::to_string(*connectConfirmMs) + "ms");
  }

  // A record left by an earlier connect of this id is closed first: its socket and
  // KeepAlive loop would otherwise run on unseen.
  retireSession(sessionId, "Deepgram 同一会话重复 connect，关闭旧连接");

  SessionState state;
  state.client = client;
  state.transport = plan.transport;
  state.connectStartedAt = connectStartedAt;
  state.warmConnection = warm;
  state.connectConfirmMs = connectConfirmMs;
  state.biasingAttribution = plan.biasingAttribution;
  state.diarizationEnabled = plan.diarizationEnabled;
  storeSession(sessionId, std::move(state));
  if (plan.transport == DeepgramTransport::nova) startKeepAlive(sessionId);
  lastWarmConfig_ = makeWarmConfig(url, apiKey, plan.transport);
}

void DeepgramEngineDelegate::retireSession(const std::string& sessionId, std::string_view why) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  log().warning(cloud::sessionLine(sessionId, why));
  SessionState old = std::move(it->second);
  sessions_.erase(it);
  if (old.keepAliveTask) old.keepAliveTask->cancel();
  if (old.finalizeTimeoutTask) old.finalizeTimeoutTask->cancel();
  if (old.finalizeContinuation) old.finalizeContinuation->resume("replaced");
  asio::co_spawn(executor_, old.client->close(), logIfThrown("Deepgram replaced session close"));
}

void DeepgramEngineDelegate::startKeepAlive(const std::string& sessionId) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  auto loop = std::make_shared<KeepAliveLoop>(weak_from_this(), queue_, sessionId, timing_.keepAliveIntervalSeconds);
  it->second.keepAliveTask = loop;
  loop->start();
}

awaitable<std::optional<RawEngineResult>> DeepgramEngineDelegate::doSendAudio(std::shared_ptr<DeepgramEngineDelegate>,
                                                                              std::string sessionId,
                                                                              std::vector<uint8_t> data) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second.isClosed) {
    throw SharedError::asrEngineUnavailable("Deepgram WebSocket closed");
  }
  if (it->second.transport == DeepgramTransport::nova) {
    auto client = it->second.client;
    co_await client->send(WebSocketClient::Message::data(std::span<const uint8_t>(data)));
    co_return std::nullopt;
  }

  auto& pending = it->second.fluxPendingAudio;
  pending.insert(pending.end(), data.begin(), data.end());
  for (;;) {
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end() || found->second.isClosed) break;
    auto& buffer = found->second.fluxPendingAudio;
    if (buffer.size() < static_cast<std::size_t>(kFluxChunkBytes)) break;
    // Taken out before the send: bytes of a failed send are not put back.
    std::string piece(buffer.begin(), buffer.begin() + kFluxChunkBytes);
    buffer.erase(buffer.begin(), buffer.begin() + kFluxChunkBytes);
    auto client = found->second.client;
    co_await client->send(WebSocketClient::Message::data(std::move(piece)));
  }
  co_return std::nullopt;
}

awaitable<DeepgramEngineDelegate::SessionState> DeepgramEngineDelegate::flushFluxPendingAudio(std::string sessionId,
                                                                                              SessionState state) {
  SessionState current = reread(sessionId, state);
  if (current.transport != DeepgramTransport::flux || current.fluxPendingAudio.empty()) co_return current;
  std::string bytes(current.fluxPendingAudio.begin(), current.fluxPendingAudio.end());
  current.fluxPendingAudio.clear();
  storeIfCurrent(sessionId, current);
  co_await current.client->send(WebSocketClient::Message::data(std::move(bytes)));
  co_return reread(sessionId, current);
}

awaitable<void> DeepgramEngineDelegate::doPreload(std::shared_ptr<DeepgramEngineDelegate> self) {
  const std::string apiKey = GlobalAPIKeys::globalAPIKey(EngineType::deepgram).value_or("");
  if (apiKey.empty()) co_return;
  const GlobalASRConfig config = lastUsedConfig_.value_or(GlobalASRConfig::defaultConfig());
  co_await doPreheat(self, apiKey, config);
  log().info("[Deepgram] preloadRuntime: warm connection 预建已触发 (language=" + config.primaryLanguage + ")");
}

awaitable<void> DeepgramEngineDelegate::doPreheat(std::shared_ptr<DeepgramEngineDelegate>, std::string apiKey,
                                                  GlobalASRConfig config) {
  std::optional<DeepgramQueryPlan> plan;
  try {
    plan = DeepgramQueryPlanner::buildQueryPlan(config, 16000, 1);
  } catch (const std::exception& error) {
    log().warning(std::string("跳过 Deepgram 预热：") + error.what());
    co_return;
  }
  lastWarmConfig_ = makeWarmConfig(plan->url(), apiKey, plan->transport);
  co_await connectionPool_->preheat(*lastWarmConfig_);
}

// ----- socket callbacks

awaitable<void> DeepgramEngineDelegate::deliverMessage(std::weak_ptr<DeepgramEngineDelegate> weak,
                                                       std::string sessionId, std::weak_ptr<WebSocketClient> client,
                                                       WebSocketClient::Message message) {
  auto self = weak.lock();
  if (!self) co_return;
  co_await onQueue(self->queue_, self->handleMessage(std::move(sessionId), client.lock(), std::move(message)));
}

awaitable<void> DeepgramEngineDelegate::deliverError(std::weak_ptr<DeepgramEngineDelegate> weak,
                                                     std::string sessionId, std::weak_ptr<WebSocketClient> client,
                                                     std::exception_ptr error) {
  log().error(cloud::sessionLine(sessionId, "Deepgram WebSocket 错误"), error);
  auto self = weak.lock();
  if (!self) co_return;
  co_await onQueue(self->queue_, self->handleSocketError(std::move(sessionId), client.lock()));
}

awaitable<void> DeepgramEngineDelegate::handleSocketError(std::string sessionId,
                                                          std::shared_ptr<WebSocketClient> from) {
  if (!isCurrentClient(sessionId, from)) co_return;  // a replaced socket going away
  handleConnectionError(sessionId);
}

}  // namespace parlix
