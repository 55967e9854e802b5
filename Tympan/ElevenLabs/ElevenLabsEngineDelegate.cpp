// ElevenLabsEngineDelegate: engine fields, connect with its fresh layer, the start wait,
// close, pre-loading, socket errors with the fallback result, and the provider errors.
#include "Tympan/ElevenLabs/ElevenLabsEngineDelegate.h"

#include <set>

#include "Shared/ASR/ASRLanguageMapper.h"
#include "Shared/CloudASR/ElevenLabsEndpoints.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Stream/ASRTextJoiner.h"
#include "Tympan/Core/GlobalAPIKeys.h"

namespace parlix {
namespace {

using cloud::shortId;

const AppLogger& log() { return AppLogger::asr(); }

std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

std::shared_ptr<ElevenLabsEngineDelegate> ElevenLabsEngineDelegate::make(asio::any_io_executor executor) {
  return make(std::move(executor), Timing{});
}

std::shared_ptr<ElevenLabsEngineDelegate> ElevenLabsEngineDelegate::make(asio::any_io_executor executor, Timing timing,
                                                                         std::shared_ptr<WarmConnectionPool> pool) {
  return std::shared_ptr<ElevenLabsEngineDelegate>(
      new ElevenLabsEngineDelegate(std::move(executor), timing, std::move(pool)));
}

ElevenLabsEngineDelegate::ElevenLabsEngineDelegate(asio::any_io_executor executor, Timing timing,
                                                   std::shared_ptr<WarmConnectionPool> pool)
    : queue_(executor, "com.tovan.parlix.asr.elevenlabs"),
      executor_(executor),
      timing_(timing),
      connectionPool_(pool ? std::move(pool) : WarmConnectionPool::make(executor)) {}

// Nobody else holds the engine now, so its fields can be read here.
ElevenLabsEngineDelegate::~ElevenLabsEngineDelegate() {
  if (warmSessionIdleTask_) warmSessionIdleTask_->cancel();
  for (auto& [id, state] : sessions_) {
    if (state.finalizeTimeoutTask) state.finalizeTimeoutTask->cancel();
    if (state.segmentCommitTimeoutTask) state.segmentCommitTimeoutTask->cancel();
  }
}

const std::set<std::string, std::less<>>& ElevenLabsEngineDelegate::providerErrorTypes() {
  static const std::set<std::string, std::less<>> kTypes = {
      "auth_error",         "error",         "transcriber_error",  "quota_exceeded",
      "rate_limited",       "input_error",   "unaccepted_terms",   "queue_overflow",
      "resource_exhausted", "session_time_limit_exceeded", "chunk_size_exceeded", "insufficient_audio_activity"};
  return kTypes;
}

SharedError ElevenLabsEngineDelegate::providerError(std::string_view type, const std::optional<std::string>& message) {
  const std::string engine(kEngineName);
  if (type == "quota_exceeded" || type == "resource_exhausted") return SharedError::asrEngineQuotaExceeded(engine);
  if (type == "auth_error" || type == "unaccepted_terms") {
    return SharedError::asrEngineAuthFailed(engine, message.value_or(std::string(type)));
  }
  if (type == "rate_limited" || type == "queue_overflow") return SharedError::asrEngineRateLimited(engine);
  return SharedError::asrEngineUnavailable("ElevenLabs " + std::string(type) + ": " + message.value_or(""));
}

std::string ElevenLabsEngineDelegate::joinedText(const std::vector<std::string>& committed,
                                                 const std::string& interim) {
  std::vector<std::string> pieces = committed;
  if (!interim.empty()) pieces.push_back(interim);
  return ASRTextJoiner::smartJoin(pieces);
}

ElevenLabsEngineDelegate::SessionState* ElevenLabsEngineDelegate::find(const std::string& sessionId) {
  const auto it = sessions_.find(sessionId);
  return it == sessions_.end() ? nullptr : &it->second;
}

// ----- public hops onto the queue

awaitable<void> ElevenLabsEngineDelegate::connect(std::string sessionId, GlobalASRConfig config) {
  return onQueue(queue_, doConnect(shared_from_this(), std::move(sessionId), std::move(config)));
}

awaitable<std::optional<RawEngineResult>> ElevenLabsEngineDelegate::sendAudio(std::string sessionId,
                                                                              std::vector<uint8_t> data) {
  return onQueue(queue_, doSendAudio(shared_from_this(), std::move(sessionId), std::move(data)));
}

awaitable<std::optional<RawEngineResult>> ElevenLabsEngineDelegate::finalize(std::string sessionId,
                                                                             double timeoutSeconds) {
  return onQueue(queue_, doFinalize(shared_from_this(), std::move(sessionId), timeoutSeconds));
}

awaitable<void> ElevenLabsEngineDelegate::close(std::string sessionId) {
  return onQueue(queue_, doClose(shared_from_this(), std::move(sessionId)));
}

awaitable<void> ElevenLabsEngineDelegate::preloadRuntime() { return onQueue(queue_, doPreload(shared_from_this())); }

awaitable<void> ElevenLabsEngineDelegate::preheatConnection(std::string apiKey, GlobalASRConfig config) {
  return onQueue(queue_, doPreheat(shared_from_this(), std::move(apiKey), std::move(config)));
}

namespace {
template <class Snapshot, class Sessions>
awaitable<std::optional<Snapshot>> readSnapshot(const Sessions& sessions, std::string sessionId) {
  const auto it = sessions.find(sessionId);
  if (it == sessions.end()) co_return std::nullopt;
  const auto& s = it->second;
  co_return Snapshot{s.isClosed,           s.sessionStarted,         s.committedSegments,
                     s.interim,            s.rolloverCount,          s.totalPushedSamples,
                     s.pendingAudioData.size(), s.authError,         s.terminalError,
                     s.previousTextIncludedCount};
}
template <class Warm>
awaitable<bool> readWarmReady(const std::optional<Warm>& warm) {
  co_return warm && warm->sessionStarted;
}
}  // namespace

awaitable<void> ElevenLabsEngineDelegate::setApiKey(std::string apiKey, std::string sessionId) {
  auto self = shared_from_this();
  co_await onQueue(queue_, cloud::assignEntry(sessionApiKeys_, std::move(sessionId), std::move(apiKey)));
}

awaitable<void> ElevenLabsEngineDelegate::setResultCallback(ResultCallback callback) {
  auto self = shared_from_this();
  co_await onQueue(queue_, cloud::assign(resultCallback_, std::move(callback)));
}

awaitable<std::optional<ElevenLabsEngineDelegate::SessionSnapshot>> ElevenLabsEngineDelegate::sessionSnapshot(
    std::string sessionId) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, readSnapshot<SessionSnapshot>(sessions_, std::move(sessionId)));
}

awaitable<bool> ElevenLabsEngineDelegate::hasReadyWarmSession() {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, readWarmReady(warmSession_));
}

// ----- on queue

std::string ElevenLabsEngineDelegate::apiKeyFor(const std::string& sessionId) const {
  if (const auto it = sessionApiKeys_.find(sessionId); it != sessionApiKeys_.end()) return it->second;
  return GlobalAPIKeys::globalAPIKey(EngineType::elevenLabs).value_or("");
}

ElevenLabsEngineDelegate::ConnectPlan ElevenLabsEngineDelegate::planConnect(const GlobalASRConfig& config,
                                                                            const std::string& apiKey, bool logStart,
                                                                            const std::string& sessionId) const {
  const auto languageCode = ASRLanguageMapper::convert(config.primaryLanguage, LanguageCodeFormat::iso639_3);
  std::vector<std::string> secondary;
  for (const auto& language : config.secondaryLanguages) {
    if (auto code = ASRLanguageMapper::convert(language, LanguageCodeFormat::iso639_3)) secondary.push_back(*code);
  }
  const auto query = ElevenLabsRealtimeCodec::makeDefaultRealtimeQuery(
      std::string(ElevenLabsRealtimeCodec::defaultModelId), "pcm_16000", languageCode, secondary,
      config.hotwordTexts(), false, false, config.elevenLabsAdvanced);
  const auto& fields = query.fields();

  ConnectPlan plan;
  plan.url = ElevenLabsEndpoints::realtimeURL(query);
  plan.modelId = fields.modelId;
  plan.languageCode = languageCode;
  plan.apiKey = std::string(UnicodeText::trimmingWhitespaceAndNewlines(apiKey));
  SessionState& state = plan.initial;
  const Date now = cloud::Clock::now();
  state.connectedAt = now;
  state.segmentStartedAt = now;
  state.apiKey = plan.apiKey;
  state.targetURL = plan.url;
  state.commitStrategy = fields.commitStrategy;
  state.previousTextSeed = config.context.previousText();
  state.seedPreviousTextOnNewSession =
      config.elevenLabsAdvanced && config.elevenLabsAdvanced->seedPreviousTextOnNewSession == true;
  state.keytermCount = static_cast<int>(fields.keyterms.size());
  std::set<std::string, std::less<>> candidates;
  for (const auto& text : config.hotwordTexts()) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
    if (!trimmed.empty()) candidates.emplace(UnicodeText::prefix(trimmed, ElevenLabsRealtimeQuery::maxKeytermLength));
  }
  state.keytermCandidateCount = static_cast<int>(candidates.size());
  state.previousTextSeedCharCount =
      state.previousTextSeed ? static_cast<int>(UnicodeText::characterCount(*state.previousTextSeed)) : 0;

  if (logStart) {
    std::string secondaryText;
    for (const auto& code : secondary) secondaryText += (secondaryText.empty() ? "" : ",") + code;
    log().info(cloud::sessionLine(sessionId, "ElevenLabs startSession: endpoint=" + withoutQuery(plan.url) +
                                   ", model=" + fields.modelId + ", commit=" + fields.commitStrategy +
                                   ", sampleRate=16000, language=" + languageCode.value_or("auto") +
                                   ", secondary_languages=[" + secondaryText + "], vad_threshold=" +
                                   (fields.vadThreshold ? fmt::format("{}", *fields.vadThreshold) : "server_default") +
                                   ", keyterms_count=" + std::to_string(fields.keyterms.size())));
  }
  return plan;
}

awaitable<void> ElevenLabsEngineDelegate::doConnect(std::shared_ptr<ElevenLabsEngineDelegate>, std::string sessionId,
                                                    GlobalASRConfig config) {
  const Date start = cloud::Clock::now();
  lastUsedConfig_ = config;
  if (SessionState* existing = find(sessionId); existing && !existing->isClosed) {
    log().warning(cloud::sessionLine(sessionId, "ElevenLabs 跳过重复 connect，已有活跃会话 (committed=" +
                                      std::to_string(existing->committedSegments.size()) + ")"));
    co_return;
  }
  log().info("[ElevenLabsDelegate] WebSocket connecting: streamId=" + shortId(sessionId));
  const std::string rawKey = apiKeyFor(sessionId);
  if (UnicodeText::trimmingWhitespaceAndNewlines(rawKey).empty()) {
    log().error(cloud::sessionLine(sessionId, "ElevenLabs 缺少 API Key"));
    throw SharedError::asrEngineUnavailable("Missing ElevenLabs API key");
  }
  const ConnectPlan plan = planConnect(config, rawKey, true, sessionId);

  if (co_await connectWarmLayer(sessionId, start, plan)) co_return;

  log().notice(cloud::sessionLine(sessionId, "elevenlabs connect layer=fresh reusable=false warmSessionPresent=false elapsedMs=" +
                                   std::to_string(cloud::elapsedMs(start))));
  platform::WebSocketRequest request{plan.url, {}, timing_.requestTimeout};
  request.headers.add(std::string(ElevenLabsRealtimeCodec::apiKeyHeader), plan.apiKey);
  auto client = WebSocketClient::make(platform::WebSocketTask::make(executor_, std::move(request)),
                                      timing_.pingInterval);
  // A closed record kept for its error gives way; its socket is not needed any more.
  if (SessionState* old = find(sessionId); old && old->client) {
    asio::co_spawn(executor_, old->client->close(), logIfThrown("ElevenLabs replaced session close"));
  }
  SessionState state = plan.initial;
  state.client = client;
  sessions_[sessionId] = std::move(state);
  co_await startSessionClient(sessionId, client);

  const Date waitStart = cloud::Clock::now();
  std::exception_ptr failure;
  try {
    co_await waitForSessionStarted(sessionId, timing_.sessionStartTimeout);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    log().notice(cloud::sessionLine(sessionId, "elevenlabs connect layer=fresh session_started_ms=" +
                                     std::to_string(cloud::elapsedMs(waitStart)) +
                                     " elapsedMs=" + std::to_string(cloud::elapsedMs(start))));
    log().info("[ElevenLabsDelegate] session_started 确认: streamId=" + shortId(sessionId));
    co_await flushPendingAudio(sessionId);
    log().info("[ElevenLabsDelegate] connect 返回（session_started 已确认）: streamId=" + shortId(sessionId));
    co_return;
  }
  log().notice(cloud::sessionLine(sessionId, "ElevenLabs connect failed_at_layer=fresh reason=session_started_timeout elapsedMs=" +
                                   std::to_string(cloud::elapsedMs(start))));
  log().error(cloud::sessionLine(sessionId, "ElevenLabs session_started 未就绪"), failure);
  if (SessionState* current = find(sessionId); current && current->client == client) sessions_.erase(sessionId);
  sessionApiKeys_.erase(sessionId);
  co_await client->close();
  std::rethrow_exception(failure);
}

awaitable<void> ElevenLabsEngineDelegate::startSessionClient(std::string sessionId,
                                                             std::shared_ptr<WebSocketClient> client) {
  const std::weak_ptr<ElevenLabsEngineDelegate> weak = weak_from_this();
  WebSocketClient::MessageHandler onMessage = [weak, sessionId](WebSocketClient::Message message) {
    return deliverMessage(weak, sessionId, std::move(message));
  };
  WebSocketClient::ErrorHandler onError = [weak, sessionId](std::exception_ptr error) {
    return deliverError(weak, sessionId, error);
  };
  co_await client->start(std::move(onMessage), std::move(onError));
}

awaitable<void> ElevenLabsEngineDelegate::deliverMessage(std::weak_ptr<ElevenLabsEngineDelegate> weak,
                                                         std::string sessionId, WebSocketClient::Message message) {
  auto self = weak.lock();
  if (!self) co_return;
  co_await onQueue(self->queue_, self->handleMessage(std::move(sessionId), std::move(message)));
}

awaitable<void> ElevenLabsEngineDelegate::deliverError(std::weak_ptr<ElevenLabsEngineDelegate> weak,
                                                       std::string sessionId, std::exception_ptr error) {
  auto self = weak.lock();
  if (!self) co_return;
  log().error(cloud::sessionLine(sessionId, "ElevenLabs WebSocket 错误: " + describe(error)));
  co_await onQueue(self->queue_, self->handleConnectionError(std::move(sessionId), error));
}

awaitable<void> ElevenLabsEngineDelegate::waitForSessionStarted(std::string sessionId, double timeoutSeconds) {
  SessionState* state = find(sessionId);
  if (!state) throw SharedError::streamNotFound(sessionId);
  if (state->sessionStarted) co_return;
  if (state->terminalError) throw *state->terminalError;
  if (state->authError) throw SharedError::asrEngineUnavailable("ElevenLabs 认证失败: " + *state->authError);
  if (state->isClosed) throw SharedError::asrEngineUnavailable("WebSocket closed before sessionStarted");

  auto waiter = std::make_shared<OnceBox<void>>();
  state->sessionStartedContinuations.push_back(waiter);
  const std::string timeoutText = "Timeout waiting for sessionStarted (>" + cloud::decimalSeconds(timeoutSeconds) + "s)";
  // Only this wait's own waiter: a start wait beside it keeps its own timer.
  auto timer = queue_.asyncAfter(
      durationFromSeconds(timeoutSeconds),
      [engine = weak_from_this(), sessionId, weakWaiter = std::weak_ptr<OnceBox<void>>(waiter), timeoutText] {
        auto held = weakWaiter.lock();
        auto self = engine.lock();
        if (!held || !self) return;
        SharedError error = SharedError::asrEngineUnavailable(timeoutText);
        if (SessionState* s = self->find(sessionId)) {
          if (s->terminalError) {
            error = *s->terminalError;
          } else if (s->authError) {
            error = SharedError::asrEngineUnavailable("ElevenLabs 认证失败: " + *s->authError);
          }
          std::erase(s->sessionStartedContinuations, held);
        }
        held->fail(std::make_exception_ptr(error));
      });
  std::exception_ptr failure;
  try {
    co_await waiter->wait();
  } catch (...) {
    failure = std::current_exception();
  }
  timer->cancel();
  if (failure) std::rethrow_exception(failure);
}

void ElevenLabsEngineDelegate::resumeSessionStartedWaiter(const std::string& sessionId,
                                                          std::optional<SharedError> error) {
  SessionState* state = find(sessionId);
  if (!state || state->sessionStartedContinuations.empty()) return;
  auto waiters = std::exchange(state->sessionStartedContinuations, {});
  for (const auto& waiter : waiters) {
    if (error) {
      waiter->fail(std::make_exception_ptr(*error));
    } else {
      waiter->resume();
    }
  }
}

awaitable<void> ElevenLabsEngineDelegate::doClose(std::shared_ptr<ElevenLabsEngineDelegate>, std::string sessionId) {
  SessionState* state = find(sessionId);
  if (!state) co_return;
  const auto client = state->client;
  const std::string apiKey = state->apiKey;
  co_await client->close();
  // A newer connect of the same id may have replaced the record meanwhile.
  if (SessionState* current = find(sessionId); current && current->client == client) {
    resumeSessionStartedWaiter(sessionId, SharedError::asrEngineUnavailable("session closed"));
    resumeFinalizeContinuation(sessionId, "close");
    resumeSegmentCommitContinuation(sessionId, "close");
    sessions_.erase(sessionId);
    sessionApiKeys_.erase(sessionId);
  }
  schedulePreheat(apiKey);
}

void ElevenLabsEngineDelegate::schedulePreheat(std::string apiKey) {
  queue_.asyncAfter(durationFromSeconds(timing_.repreheatDelay),
                    [engine = weak_from_this(), apiKey = std::move(apiKey)] {
                      auto self = engine.lock();
                      if (!self) return;
                      const GlobalASRConfig config = self->lastUsedConfig_.value_or(GlobalASRConfig::defaultConfig());
                      asio::co_spawn(self->queue_.executor(), self->doPreheat(self, apiKey, config),
                                     logIfThrown("ElevenLabs re-preheat"));
                    });
}

awaitable<void> ElevenLabsEngineDelegate::doPreload(std::shared_ptr<ElevenLabsEngineDelegate> self) {
  const std::string apiKey = GlobalAPIKeys::globalAPIKey(EngineType::elevenLabs).value_or("");
  if (apiKey.empty()) co_return;
  const GlobalASRConfig config = lastUsedConfig_.value_or(GlobalASRConfig::defaultConfig());
  co_await doPreheat(self, apiKey, config);
  log().info("[ElevenLabs] preloadRuntime: warm session preheat requested (language=" + config.primaryLanguage + ")");
}

std::string ElevenLabsEngineDelegate::connectionErrorDescription(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const platform::NetError& e) {
    if (e.code() == platform::NetError::Code::tlsFailed) return "WebSocket TLS 连接错误";
  } catch (...) {
  }
  const std::string lowered = UnicodeText::lowercased(describe(error));
  if (lowered.find("tls") != std::string::npos || lowered.find("secure connection") != std::string::npos) {
    return "WebSocket TLS 连接错误";
  }
  return "WebSocket 连接错误";
}

awaitable<void> ElevenLabsEngineDelegate::handleConnectionError(std::string sessionId, std::exception_ptr error) {
  const std::string description = connectionErrorDescription(error);
  if (SessionState* state = find(sessionId)) {
    if (state->isClosed || state->rolloverInFlight) {
      log().info(cloud::sessionLine(sessionId, "ElevenLabs expected WebSocket close ignored: " + description));
      co_return;
    }
    if (state->suppressConnectionErrorUntil && cloud::Clock::now() < *state->suppressConnectionErrorUntil) {
      state->suppressConnectionErrorUntil.reset();
      log().info(cloud::sessionLine(sessionId, "ElevenLabs suppressed expected stale WebSocket close: " + description));
      co_return;
    }
  }
  log().warning(cloud::sessionLine(sessionId, "ElevenLabs 连接错误，移除会话: " + description + ": " + describe(error)));
  resumeSessionStartedWaiter(sessionId, SharedError::asrEngineUnavailable(description));
  resumeFinalizeContinuation(sessionId, "连接错误");
  resumeSegmentCommitContinuation(sessionId, "连接错误");

  SessionState* state = find(sessionId);
  if (!state) {
    sessionApiKeys_.erase(sessionId);
    co_return;
  }
  state->isClosed = true;
  const SessionState snapshot = *state;
  const std::string joined = joinedText(snapshot.committedSegments, snapshot.interim);
  co_await emitConnectionErrorFallback(sessionId, snapshot, description);
  SessionState* after = find(sessionId);
  if (!after || after->client != snapshot.client) {
    sessionApiKeys_.erase(sessionId);
    co_return;
  }
  if (after->terminalError && joined.empty()) {
    // Kept, closed, so the next sendAudio or finalize reports what the provider said.
    log().warning(cloud::sessionLine(sessionId, "ElevenLabs terminal error retained for subsequent push/finalize"));
    co_return;
  }
  sessions_.erase(sessionId);
  sessionApiKeys_.erase(sessionId);
}

awaitable<void> ElevenLabsEngineDelegate::emitConnectionErrorFallback(const std::string& sessionId,
                                                                      const SessionState& state,
                                                                      const std::string& description) {
  const std::string text = joinedText(state.committedSegments, state.interim);
  if (text.empty() || !resultCallback_) co_return;
  auto metadata = callbackMetadata(state, "connection_error_fallback", text, state.callbackEmissionCount + 1,
                                   cloud::Clock::now());
  metadata["elevenlabs_connection_error_fallback"] = "true";
  metadata["elevenlabs_connection_error_message"] = description;
  RawEngineResult result{.text = text,
                         .isUtteranceFinal = true,
                         .isSessionFinal = false,
                         .textSemantics = SimulatedStreamingTextSemantics::absoluteDisplay,
                         .metadata = std::move(metadata)};
  auto callback = resultCallback_;
  co_await callback(sessionId, std::move(result));
  log().warning(cloud::sessionLine(sessionId, "ElevenLabs emitted connection-error fallback text.len=" +
                                    std::to_string(UnicodeText::characterCount(text)) +
                                    ", committed=" + std::to_string(state.committedSegments.size()) +
                                    ", interim=" + (state.interim.empty() ? "无" : "有")));
}

}  // namespace parlix
