// The Soniox engine's end of a session: finalize with its adaptive wait and release
// reasons, close (which primes the warm pool for the next session), pre-loading and the
// session metrics every result carries.
#include "Shared/Foundation/Seconds.h"
#include "Tympan/Soniox/SonioxEngineDelegate.h"

#include <algorithm>

#include <fmt/format.h>

#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Stream/ASRTextJoiner.h"
#include "Shared/Stream/FinalizeTimeoutPolicy.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Soniox/SonioxText.h"

namespace parlix {

using cloud::boolText;
using soniox_text::tag;

namespace {

const AppLogger& log() { return AppLogger::asr(); }

}  // namespace

std::map<std::string, std::string> SonioxEngineDelegate::sessionMetrics(const SonioxSessionState& s,
                                                                        EngineType engineType) {
  std::map<std::string, std::string> metrics{
      {"cloud_engine", std::string(EngineTypes::rawValue(engineType))},
      {"cloud_transport", "websocket"},
      {"cloud_warm_connection", std::string(boolText(s.warmConnection))},
  };
  const auto put = [&](const char* key, const std::optional<int64_t>& value) {
    if (value) metrics.emplace(key, std::to_string(*value));
  };
  put("cloud_connect_confirm_ms", s.connectConfirmMs);
  put("cloud_config_send_ms", s.configSendMs);
  put("cloud_first_message_ms", s.firstMessageMs);
  put("cloud_first_content_ms", s.firstContentMs);
  put("cloud_finalize_wait_ms", s.finalizeWaitMs);
  if (s.reconnectCount > 0) metrics.emplace("cloud_reconnect_count", std::to_string(s.reconnectCount));
  if (s.finalizeTimedOut) metrics.emplace("cloud_finalize_timed_out", std::string(boolText(*s.finalizeTimedOut)));
  if (s.finalizeReason) metrics.emplace("cloud_finalize_reason", *s.finalizeReason);
  return metrics;
}

awaitable<std::optional<RawEngineResult>> SonioxEngineDelegate::finalize(std::string sessionId, double timeoutSeconds) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, doFinalize(std::move(sessionId), timeoutSeconds));
}

awaitable<std::optional<RawEngineResult>> SonioxEngineDelegate::doFinalize(std::string sessionId,
                                                                          double timeoutSeconds) {
  auto* s = session(sessionId);
  if (!s) co_return std::nullopt;
  if (s->terminalError) throw *s->terminalError;
  log().info("🏁 [SonioxDelegate] finalize: streamId=" + cloud::shortId(sessionId));
  s->receivedFinished = false;
  s->finalizeRequested = true;
  const uint64_t serial = s->recordSerial;
  // This record, while it is still stored; a close may remove it during a suspension.
  const auto current = [this, &sessionId, serial]() -> SonioxSessionState* {
    auto* record = session(sessionId);
    return record && record->recordSerial == serial ? record : nullptr;
  };
  // The copy in hand, taken before each suspension, for when the record is gone after it.
  SonioxSessionState copy = *s;
  if (s->isReconnecting || s->connectionLost) {
    s->finalizeReleaseReason = "connection_lost";
    copy.finalizeReleaseReason = s->finalizeReleaseReason;
  } else {
    const auto client = s->client;
    try {
      co_await client->send(platform::WebSocketMessage::text(std::string(finalizeMessage)));
    } catch (...) {
      // A failed send leaves the wait to a later release or the time-out.
    }
    log().info(fmt::format("{}] Soniox finalize: Pipecat 模式已发送 {}", tag(sessionId), finalizeMessage));
  }

  s = current();
  if (s) copy = *s;
  const double timeout =
      FinalizeTimeoutPolicy::adaptiveCloudTimeout(copy.receivedAnyTokens, copy.lastContentTimestamp, timeoutSeconds);
  log().info(fmt::format("{}] Soniox finalize: hasTokens={}, 自适应超时 {}s", tag(sessionId),
                         boolText(copy.receivedAnyTokens), cloud::decimalSeconds(timeout)));
  const auto waitStart = cloud::Clock::now();
  bool fastPath = true;
  if (s && !s->finalizeReleaseReason) {
    fastPath = false;
    auto waiter = std::make_shared<OnceBox<void>>();
    registerFinalizeWaiter(waiter, sessionId, timeout);
    co_await waiter->wait();
  }

  s = current();
  SonioxSessionState& state = s ? *s : copy;
  if (state.terminalError) throw *state.terminalError;
  state.finalizeWaitMs = cloud::elapsedMs(waitStart);
  if (state.keepAliveTask) state.keepAliveTask->cancel();
  state.isClosed = true;
  if (state.client) {
    auto closeClient = [](std::shared_ptr<WebSocketClient> client) -> awaitable<void> { co_await client->close(); };
    asio::co_spawn(executor_, closeClient(state.client), asio::detached);
  }

  const std::string reason = state.finalizeReleaseReason.value_or("session_closed");
  std::string tail = ASRTextJoiner::smartJoin(state.latestFinalText, state.latestInterimText);
  if (reason == "connection_lost") tail = ASRTextJoiner::smartJoin(tail, state.droppedInterimText);
  const std::string text = replaceIdeographicPeriodsInLatinText(ASRTextJoiner::smartJoin(state.committedText, tail));
  state.finalizeTimedOut = reason == "timeout";
  state.finalizeReason = reason;

  const bool endBeforeRelease = state.finalizeEndMarkerChars.has_value();
  const int64_t lateChars =
      endBeforeRelease ? std::max<int64_t>(0, static_cast<int64_t>(UnicodeText::characterCount(text)) -
                                                  *state.finalizeEndMarkerChars)
                       : 0;
  log().notice(fmt::format("{}] [soniox-finalize] release={}, wait={}ms, fastPath={}, endBeforeRelease={}, lateChars={}",
                           tag(sessionId), reason, *state.finalizeWaitMs, boolText(fastPath), boolText(endBeforeRelease),
                           lateChars));
  if (reason == "timeout") {
    log().notice(fmt::format("{}] [soniox-finalize] ⚠️ {:.1f}s timeout, using partial fallback: textLen={}",
                             tag(sessionId), timeout, UnicodeText::characterCount(text)));
  }

  auto metadata = sessionMetrics(state, options_.engineType);
  if (reason == "connection_lost") metadata.emplace("cloud_reconnect_tail_truncated", "true");
  if (state.diarizationEnabled && state.speakerRuns.hasLabeledSpeaker()) {
    if (auto runs = speakerRunsMetadata(state.speakerRuns)) {
      metadata.insert_or_assign(std::string(AsrResult::speakerRunsMetadataKey), *runs);
      state.speakerRuns.reset();
    }
  }
  if (text.empty()) co_return std::nullopt;
  RawEngineResult result;
  result.text = text;
  result.isUtteranceFinal = true;
  result.isSessionFinal = true;
  result.startMs = state.lastOutputStartMs;
  result.endMs = state.lastOutputEndMs;
  result.textSemantics = SimulatedStreamingTextSemantics::absoluteDisplay;
  result.metadata = std::move(metadata);
  co_return result;
}

void SonioxEngineDelegate::registerFinalizeWaiter(std::shared_ptr<OnceBox<void>> waiter, const std::string& sessionId,
                                                  double timeoutSeconds) {
  auto* s = session(sessionId);
  if (s) s->finalizeContinuation = waiter;
  std::weak_ptr<SonioxEngineDelegate> weak = weak_from_this();
  auto timeoutTask = queue_.asyncAfter(durationFromSeconds(timeoutSeconds), [weak, sessionId] {
    if (auto self = weak.lock()) self->releaseFinalize(sessionId, "timeout");
  });
  if (s) s->finalizeTimeoutTask = std::move(timeoutTask);
}

void SonioxEngineDelegate::releaseFinalize(const std::string& sessionId, const std::string& reason) {
  auto* s = session(sessionId);
  if (!s) return;
  // The first release of a session stays recorded.
  if (s->finalizeRequested && !s->finalizeReleaseReason) s->finalizeReleaseReason = reason;
  if (!s->finalizeContinuation) return;
  auto waiter = std::move(s->finalizeContinuation);
  s->finalizeContinuation.reset();
  if (s->finalizeTimeoutTask) s->finalizeTimeoutTask->cancel();
  s->finalizeTimeoutTask.reset();
  waiter->resume();
}

awaitable<void> SonioxEngineDelegate::close(std::string sessionId) {
  auto self = shared_from_this();
  co_await onQueue(queue_, doClose(std::move(sessionId)));
}

awaitable<void> SonioxEngineDelegate::doClose(std::string sessionId) {
  auto* s = session(sessionId);
  if (!s) co_return;
  s->isClosed = true;
  if (s->keepAliveTask) s->keepAliveTask->cancel();
  const auto client = s->client;
  const uint64_t serial = s->recordSerial;
  co_await client->close();
  releaseFinalize(sessionId, "close");
  if (auto* record = session(sessionId); record && record->recordSerial == serial) sessions_.erase(sessionId);
  sessionApiKeys_.erase(sessionId);
  sessionGateways_.erase(sessionId);
  if (lastWarmConfig_ && connectionPool_) {
    const auto config = *lastWarmConfig_;
    co_await connectionPool_->release(options_.engineType, config);
  }
}

awaitable<void> SonioxEngineDelegate::preloadRuntime() {
  auto self = shared_from_this();
  co_await onQueue(queue_, doPreload());
}

awaitable<void> SonioxEngineDelegate::doPreload() {
  if (!connectionPool_) co_return;
  const std::string key = engineWideKey();
  if (key.empty()) co_return;
  const auto config = warmConfig(key);
  if (!config) co_return;
  lastWarmConfig_ = config;
  co_await connectionPool_->preheat(*config);
  log().info("[Soniox] preloadRuntime: WebSocket warm 预建已触发");
}

}  // namespace parlix
