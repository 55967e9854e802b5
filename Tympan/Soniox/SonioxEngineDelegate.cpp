// The Soniox engine's keys, handshake (with the gateway's signing and its one clock-skew
// re-signing), connect, configuration message, audio path and keep-alive message.
#include "Tympan/Soniox/SonioxEngineDelegate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Net/Url.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Core/GlobalAPIKeys.h"
#include "Tympan/Soniox/SonioxConfigPayload.h"
#include "Tympan/Soniox/SonioxText.h"

namespace parlix {

using cloud::boolText;
using soniox_text::tag;

namespace {

const AppLogger& log() { return AppLogger::asr(); }

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ----- creation

SonioxEngineDelegate::Options SonioxEngineDelegate::providerOptions() {
  Options options;
  options.engineType = EngineType::soniox;
  options.endpointURL = SonioxEndpoints::providerEndpoint();
  options.auth = Auth::configPayload;
  options.usesWarmPool = true;
  return options;
}

SonioxEngineDelegate::Options SonioxEngineDelegate::gatewayOptions(std::shared_ptr<RequestSigner> signer) {
  Options options;
  options.engineType = EngineType::parlixCloud;
  options.auth = Auth::authorizationHeader;
  options.usesWarmPool = false;
  options.signer = std::move(signer);
  return options;
}

std::shared_ptr<SonioxEngineDelegate> SonioxEngineDelegate::make(asio::any_io_executor executor, Options options) {
  return std::shared_ptr<SonioxEngineDelegate>(new SonioxEngineDelegate(std::move(executor), std::move(options)));
}

SonioxEngineDelegate::SonioxEngineDelegate(asio::any_io_executor executor, Options options)
    : queue_(executor, "com.tovan.parlix.asr.soniox"), executor_(executor), options_(std::move(options)) {
  if (options_.usesWarmPool) connectionPool_ = WarmConnectionPool::make(executor_, options_.poolTiming);
}

SonioxEngineDelegate::~SonioxEngineDelegate() {
  for (auto& [id, state] : sessions_) {
    if (state.keepAliveTask) state.keepAliveTask->cancel();
    if (state.finalizeTimeoutTask) state.finalizeTimeoutTask->cancel();
  }
}

// ----- pure pieces

std::vector<int64_t> SonioxEngineDelegate::parseFaultPoints(std::string_view value) {
  std::vector<int64_t> points;
  std::size_t start = 0;
  while (start <= value.size()) {
    const auto comma = value.find(',', start);
    std::string_view piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    int64_t number = 0;
    if (!piece.empty()) {
      const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
      if (ec == std::errc() && end == piece.data() + piece.size()) points.push_back(number);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::sort(points.begin(), points.end());
  return points;
}

const std::vector<int64_t>& SonioxEngineDelegate::faultDisconnectPointsMs() {
#ifdef PARLIX_TEST_BUILD
  static const std::vector<int64_t> points = [] {
    const char* value = std::getenv("PARLIX_SONIOX_FAULT_DISCONNECT_AFTER_MS");
    return parseFaultPoints(value ? value : "");
  }();
#else
  // A fault switch drops audio on purpose: the programs a user runs never read it.
  static const std::vector<int64_t> points;
#endif
  return points;
}

std::string SonioxEngineDelegate::maskedKey(std::string_view key) {
  const auto length = UnicodeText::characterCount(key);
  return length < 12 ? fmt::format("<short len={}>", length) : fmt::format("<len={}>", length);
}

std::optional<std::chrono::system_clock::time_point> SonioxEngineDelegate::clockSkewServerDate(
    const std::optional<platform::HttpResponseHead>& response) {
  if (!response || response->status != 401) return std::nullopt;
  if (response->headers.value("X-Parlix-Error") != std::optional<std::string>("clock_skew")) return std::nullopt;
  const auto date = response->headers.value("Date");
  if (!date) return std::nullopt;
  return ParlixCloudSigning::httpDate(*date);
}

// ----- keys and stream settings

awaitable<void> SonioxEngineDelegate::setApiKey(std::string apiKey, std::string sessionId) {
  auto set = [](std::shared_ptr<SonioxEngineDelegate> self, std::string key, std::string id) -> awaitable<void> {
    self->sessionApiKeys_.insert_or_assign(std::move(id), std::move(key));
    co_return;
  };
  co_await onQueue(queue_, set(shared_from_this(), std::move(apiKey), std::move(sessionId)));
}

awaitable<void> SonioxEngineDelegate::setStreamConfig(EngineStreamConfig config, std::string sessionId) {
  auto set = [](std::shared_ptr<SonioxEngineDelegate> self, EngineStreamConfig stream, std::string id) -> awaitable<void> {
    if (!stream.apiKey.empty()) self->sessionApiKeys_.insert_or_assign(id, stream.apiKey);
    // The device key never travels in the stream settings: a gateway session is known by
    // its endpoint, and its handshake is signed by the installed signer.
    if (stream.endpoint) {
      GatewayEntry entry;
      if (platform::Url::parse(*stream.endpoint)) entry.endpoint = *stream.endpoint;
      entry.purpose = stream.parlixCloudPurpose;
      self->sessionGateways_.insert_or_assign(id, std::move(entry));
    } else {
      self->sessionGateways_.erase(id);
    }
    co_return;
  };
  co_await onQueue(queue_, set(shared_from_this(), std::move(config), std::move(sessionId)));
}

awaitable<void> SonioxEngineDelegate::setResultCallback(ResultCallback callback) {
  auto set = [](std::shared_ptr<SonioxEngineDelegate> self, ResultCallback value) -> awaitable<void> {
    self->resultCallback_ = std::move(value);
    co_return;
  };
  co_await onQueue(queue_, set(shared_from_this(), std::move(callback)));
}

std::string SonioxEngineDelegate::apiKey(const std::string& sessionId) const {
  if (const auto it = sessionApiKeys_.find(sessionId); it != sessionApiKeys_.end()) return it->second;
  return engineWideKey();
}

std::string SonioxEngineDelegate::engineWideKey() const {
  if (options_.apiKeySource) return options_.apiKeySource();
  return GlobalAPIKeys::globalAPIKey(options_.engineType).value_or("");
}

SonioxSessionState* SonioxEngineDelegate::session(const std::string& sessionId) {
  const auto it = sessions_.find(sessionId);
  return it == sessions_.end() ? nullptr : &it->second;
}

// ----- handshake

std::map<std::string, std::string> SonioxEngineDelegate::handshakeHeaders(const std::string& key) const {
  std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
  if (options_.auth == Auth::authorizationHeader) {
    headers.emplace("Authorization", "Bearer " + key);
    headers.emplace("User-Agent", ParlixCloudSigning::userAgent());
  }
  return headers;
}

std::optional<WarmConnectionPool::WarmConfig> SonioxEngineDelegate::warmConfig(const std::string& key) const {
  if (!options_.endpointURL) return std::nullopt;
  return WarmConnectionPool::WarmConfig{options_.engineType, *options_.endpointURL, handshakeHeaders(key), std::nullopt};
}

awaitable<platform::WebSocketRequest> SonioxEngineDelegate::makeRequest(const std::string& sessionId) {
  const std::string engineId(EngineTypes::rawValue(options_.engineType));
  const bool signs = options_.auth == Auth::authorizationHeader;
  std::optional<std::string> url;
  std::optional<ParlixCloudPurpose> purpose;
  if (signs) {
    if (const auto it = sessionGateways_.find(sessionId); it != sessionGateways_.end()) {
      url = it->second.endpoint;
      purpose = it->second.purpose;
    }
  } else {
    url = options_.endpointURL;
  }
  if (!url || (signs && !options_.signer)) {
    log().error(fmt::format("{}] {} 缺少网关端点或签名密钥，拒绝建连", tag(sessionId), engineId));
    throw SharedError::asrEngineUnavailable("Missing " + engineId + " gateway endpoint or signing key");
  }
  if (signs) {
    const auto parsed = platform::Url::parse(*url);
    if (!parsed || !SonioxEndpoints::isAcceptedGatewayEndpoint(*parsed, options_.gatewayHost)) {
      log().error(fmt::format("{}] {} 网关端点不在允许的主机上 (host={})，拒绝建连", tag(sessionId), engineId,
                              parsed ? parsed->host() : std::string("invalid")));
      throw SharedError::asrEngineUnavailable("Refused " + engineId + " gateway endpoint");
    }
  }

  platform::WebSocketRequest request;
  request.url = *url;
  request.timeout = options_.timing.requestTimeout;
  for (const auto& [name, value] : handshakeHeaders(apiKey(sessionId))) request.headers.add(name, value);
  if (signs) {
    const auto timestamp = std::to_string(static_cast<int64_t>(std::trunc(nowSeconds() + clockOffset_)));
    const std::string message =
        ParlixCloudSigning::signingMessage("GET", ParlixCloudSigning::signingPath(*url), timestamp, {});
    const auto signer = options_.signer;
    const auto signature = co_await signer->sign(std::vector<uint8_t>(message.begin(), message.end()));
    request.headers.add("X-Parlix-Timestamp", timestamp);
    request.headers.add("X-Parlix-Signature", ParlixCloudSigning::base64url(signature));
    if (purpose) {
      request.headers.add(std::string(ParlixCloudPurposes::headerField),
                          std::string(ParlixCloudPurposes::rawValue(*purpose)));
    }
  }
  co_return request;
}

std::shared_ptr<WebSocketClient> SonioxEngineDelegate::makeClient(std::shared_ptr<platform::WebSocketTask> task) const {
  return WebSocketClient::make(std::move(task), options_.timing.pingIntervalSeconds);
}

// ----- connect

awaitable<void> SonioxEngineDelegate::connect(std::string sessionId, GlobalASRConfig config) {
  auto self = shared_from_this();
  co_await onQueue(queue_, connectSession(std::move(sessionId), std::move(config), false));
}

awaitable<void> SonioxEngineDelegate::connectSession(std::string sessionId, GlobalASRConfig config, bool isResign) {
  const EngineType engine = options_.engineType;
  log().info("🚀 [SonioxDelegate] WebSocket connecting: streamId=" + cloud::shortId(sessionId));
  const std::string key = apiKey(sessionId);
  if (key.empty()) {
    log().error(tag(sessionId) + "] Soniox 缺少 API Key");
    throw SharedError::asrEngineUnavailable("Missing Soniox API key");
  }
  bool hasWarm = false;
  if (connectionPool_) hasWarm = co_await connectionPool_->hasWarm(engine);
  log().info(fmt::format("{}] Soniox connect: apiKey={}, pool.hasWarm={}", tag(sessionId), maskedKey(key), boolText(hasWarm)));

  std::shared_ptr<platform::WebSocketTask> task;
  if (connectionPool_ && options_.endpointURL) {
    task = co_await connectionPool_->acquire(engine, *options_.endpointURL, handshakeHeaders(key));
    if (task) log().info(tag(sessionId) + "] Soniox 使用 warm task");
  }
  const bool warm = task != nullptr;
  if (!task) {
    auto request = co_await makeRequest(sessionId);
    task = platform::WebSocketTask::make(executor_, std::move(request));
    log().info(fmt::format("{}] Soniox connect: cold new WebSocket ({})", tag(sessionId),
                           connectionPool_ ? "warm pool miss" : "warm pool off"));
  }
  auto client = makeClient(task);

  std::optional<std::string> model;
  if (const auto fixed = EngineTypes::fixedModelId(engine)) {
    model = std::string(*fixed);
  } else if (options_.modelIdSource) {
    model = options_.modelIdSource(sessionId);
  }
  const auto payload = SonioxConfigPayload::make(
      model, options_.auth == Auth::configPayload ? std::optional<std::string>(key) : std::nullopt, 16000, 1, config,
      engine);

  SonioxSessionState state;
  state.client = client;
  state.recordSerial = nextRecordSerial_++;
  state.warmConnection = warm;
  state.diarizationEnabled = config.sonioxAdvanced && config.sonioxAdvanced->enableSpeakerDiarization.value_or(false);
  state.faultPointsMs = options_.faultDisconnectPointsMs.value_or(faultDisconnectPointsMs());
  const uint64_t serial = state.recordSerial;
  sessions_.insert_or_assign(sessionId, std::move(state));
  co_await installCallbacks(client, sessionId, 0, serial);

  if (!warm) {
    const auto waitStart = cloud::Clock::now();
    std::exception_ptr failure;
    try {
      co_await client->waitForConnection(options_.timing.connectionWaitSeconds);
    } catch (...) {
      failure = std::current_exception();
    }
    const auto elapsedMs = cloud::elapsedMs(waitStart);
    if (!failure) {
      if (auto* s = session(sessionId); s && s->recordSerial == serial) s->connectConfirmMs = elapsedMs;
      log().info(fmt::format("✅ [SonioxDelegate] WebSocket connected: streamId={} (cold, elapsed={}ms)",
                             cloud::shortId(sessionId), elapsedMs));
    } else {
      log().error(fmt::format("{}] Soniox WebSocket 连接确认失败 (elapsed={}ms)", tag(sessionId), elapsedMs), failure);
      const auto mapped = client->connectionFailureError(engine, failure);
      std::optional<std::chrono::system_clock::time_point> serverDate;
      if (options_.auth == Auth::authorizationHeader && !isResign) {
        serverDate = clockSkewServerDate(client->handshakeResponse());
      }
      const auto keptKey = sessionApiKeys_.find(sessionId) != sessionApiKeys_.end()
                               ? std::optional<std::string>(sessionApiKeys_.at(sessionId))
                               : std::nullopt;
      const auto keptGateway = sessionGateways_.find(sessionId) != sessionGateways_.end()
                                   ? std::optional<GatewayEntry>(sessionGateways_.at(sessionId))
                                   : std::nullopt;
      co_await discardSession(sessionId, client);
      if (serverDate) {
        if (keptKey) sessionApiKeys_.insert_or_assign(sessionId, *keptKey);
        if (keptGateway) sessionGateways_.insert_or_assign(sessionId, *keptGateway);
        clockOffset_ = std::chrono::duration<double>(*serverDate - std::chrono::system_clock::now()).count();
        log().warning(fmt::format("{}] {} clock_skew：按服务器时间校正 {} 秒后重签一次", tag(sessionId),
                                  EngineTypes::rawValue(engine), static_cast<int64_t>(clockOffset_)));
        co_await connectSession(std::move(sessionId), std::move(config), true);
        co_return;
      }
      if (mapped) throw *mapped;
      std::rethrow_exception(failure);
    }
  }
  co_await sendConfiguration(sessionId, client, payload, key, warm);
}

awaitable<void> SonioxEngineDelegate::sendConfiguration(const std::string& sessionId,
                                                        std::shared_ptr<WebSocketClient> client,
                                                        const nlohmann::json& payload, const std::string& key,
                                                        bool warm) {
  const auto start = cloud::Clock::now();
  std::string text;
  std::optional<std::string> serializationError;
  try {
    text = payload.dump();
  } catch (const std::exception& error) {
    serializationError = error.what();
  }
  if (serializationError) {
    log().error(fmt::format("{}] Soniox payload JSON 序列化失败: {}", tag(sessionId), *serializationError));
    co_await discardSession(sessionId, client);
    throw SharedError::asrRecognitionFailed("Soniox config serialization failed: " + *serializationError);
  }
  if (!UnicodeText::isValidUtf8(text)) {
    log().error(fmt::format("{}] Soniox payload UTF-8 编码失败 (bytes={})", tag(sessionId), text.size()));
    co_await discardSession(sessionId, client);
    throw SharedError::asrRecognitionFailed("Soniox config UTF-8 encoding failed");
  }
  std::exception_ptr failure;
  try {
    co_await client->send(platform::WebSocketMessage::text(text));
  } catch (...) {
    failure = std::current_exception();
  }
  const auto elapsedMs = cloud::elapsedMs(start);
  if (failure) {
    log().error(fmt::format("{}] Soniox 初始配置发送失败 (warm={}, elapsed={}ms)", tag(sessionId), boolText(warm), elapsedMs),
                failure);
    co_await discardSession(sessionId, client);
    std::rethrow_exception(failure);
  }
  if (auto* s = session(sessionId); s && s->client == client) {
    s->configSendMs = elapsedMs;
    s->configJSON = text;
    log().notice(fmt::format("{}] Soniox 初始配置已发送成功 (bytes={}, elapsed={}ms, warm={})", tag(sessionId), text.size(),
                             elapsedMs, boolText(warm)));
    startKeepAlive(sessionId);
  }
  lastWarmConfig_ = warmConfig(key);
}

// ----- audio

awaitable<std::optional<RawEngineResult>> SonioxEngineDelegate::sendAudio(std::string sessionId,
                                                                         std::vector<uint8_t> data) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, doSendAudio(std::move(sessionId), std::move(data)));
}

awaitable<std::optional<RawEngineResult>> SonioxEngineDelegate::doSendAudio(std::string sessionId,
                                                                           std::vector<uint8_t> data) {
  auto* s = session(sessionId);
  if (!s) throw SharedError::streamNotFound(sessionId);
  if (s->terminalError) throw *s->terminalError;
  if (s->connectionLost) throw SharedError::streamNotFound(sessionId);
  if (s->isClosed) throw SharedError::asrEngineUnavailable("Soniox WebSocket closed");

  std::string chunk(reinterpret_cast<const char*>(data.data()), data.size());
  s->recentAudio.append(chunk, kReplayCapMs * s->bytesPerMillisecond());
  if (!s->faultPointsMs.empty() && s->recentAudio.endByte >= s->faultPointsMs.front() * s->bytesPerMillisecond()) {
    // The chunk that crosses the point stays in the resume buffer and is replayed.
    s->faultPointsMs.erase(s->faultPointsMs.begin());
    handleConnectionLoss(sessionId, s->connectionGeneration, s->recordSerial, "fault_injection");
    co_return std::nullopt;
  }
  if (s->isReconnecting) co_return std::nullopt;

  const auto client = s->client;
  const auto generation = s->connectionGeneration;
  const auto serial = s->recordSerial;
  std::exception_ptr failure;
  try {
    co_await client->send(platform::WebSocketMessage::data(std::move(chunk)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) handleConnectionLoss(sessionId, generation, serial, "send_failed: " + describe(failure));
  co_return std::nullopt;
}

awaitable<bool> SonioxEngineDelegate::sendKeepAlive(std::string sessionId) {
  auto* s = session(sessionId);
  if (!s || s->isClosed) co_return false;
  const auto client = s->client;
  try {
    co_await client->send(platform::WebSocketMessage::text(std::string(keepAliveMessage)));
  } catch (const std::exception& error) {
    log().warning(fmt::format("{}] Soniox keepalive 发送失败: {}", tag(sessionId), error.what()));
    co_return false;
  }
  co_return true;
}

}  // namespace parlix
