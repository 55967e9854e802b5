// DeepgramEngineDelegate: finalize with its adaptive wait, close, connection errors, the
// discarding of an unconfirmed connection, and the session metrics.
#include "Tympan/Deepgram/DeepgramEngineDelegate.h"

#include <utility>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Stream/ASRTextJoiner.h"
#include "Shared/Stream/FinalizeTimeoutPolicy.h"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::asr(); }

constexpr std::string_view kCloseReason = "close";

}  // namespace

awaitable<std::optional<RawEngineResult>> DeepgramEngineDelegate::doFinalize(std::shared_ptr<DeepgramEngineDelegate>,
                                                                             std::string sessionId,
                                                                             double timeoutSeconds) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second.isClosed) co_return std::nullopt;
  // A session has one waiter: a second finalize while one runs answers at once.
  if (it->second.finalizeRequested) {
    log().info(cloud::sessionLine(sessionId, "Deepgram finalize 已在进行，忽略重复调用"));
    co_return std::nullopt;
  }
  it->second.finalizeRequested = true;
  SessionState state = it->second;

  if (state.transport == DeepgramTransport::flux) {
    try {
      state = co_await flushFluxPendingAudio(sessionId, state);
    } catch (const std::exception& error) {
      log().warning(cloud::sessionLine(sessionId, "Deepgram Flux tail audio flush 失败: " + std::string(error.what())));
    }
  } else {
    const Date sendStart = cloud::Clock::now();
    bool sent = true;
    try {
      co_await state.client->send(WebSocketClient::Message::text(std::string(kFinalizeMessage)));
    } catch (const std::exception& error) {
      sent = false;
      log().warning(cloud::sessionLine(sessionId, "Deepgram Finalize 发送失败: " + std::string(error.what())));
    }
    state = reread(sessionId, state);
    if (sent) {
      state.finalizeControlSendMs = cloud::elapsedMs(sendStart);
      storeIfCurrent(sessionId, state);
      log().info(cloud::sessionLine(sessionId, "Deepgram Finalize 消息已发送"));
    }
  }

  if (!state.closeStreamSent) {
    const Date sendStart = cloud::Clock::now();
    bool sent = true;
    try {
      co_await state.client->send(WebSocketClient::Message::text(std::string(kCloseStreamMessage)));
    } catch (const std::exception&) {
      sent = false;
    }
    if (sent) {
      state = reread(sessionId, state);
      state.closeStreamSent = true;
      state.closeStreamSendMs = cloud::elapsedMs(sendStart);
      storeIfCurrent(sessionId, state);
      log().info(cloud::sessionLine(sessionId, "Deepgram CloseStream 消息已发送（finalize 阶段，transport=" +
                                     std::string(rawValue(state.transport)) + "）"));
    } else {
      log().warning(cloud::sessionLine(sessionId, "Deepgram CloseStream 发送失败（finalize 阶段），close() 将重试"));
    }
  }

  const bool hasContent = !state.finalText.empty() || !state.interimText.empty();
  const double timeout =
      FinalizeTimeoutPolicy::adaptiveCloudTimeout(hasContent, state.lastContentTimestamp, timeoutSeconds);
  log().info(cloud::sessionLine(sessionId, "Deepgram finalize: hasContent=" + cloud::boolText(hasContent) + ", 自适应超时 " +
                                 cloud::decimalSeconds(timeout) + "s"));

  const Date waitStart = cloud::Clock::now();
  auto waiter = std::make_shared<OnceBox<std::string>>();
  registerFinalizeWaiter(waiter, sessionId, timeout);
  const std::string reason = co_await waiter->wait();

  const int64_t waitedMs = cloud::elapsedMs(waitStart);
  const auto stored = sessions_.find(sessionId);
  const bool stillCurrent = stored != sessions_.end() && stored->second.client == state.client;
  state = reread(sessionId, state);
  state.finalizeWaitMs = waitedMs;
  // Judged by the elapsed time alone, whatever ended the wait.
  const bool timedOut = timeout * 1000.0 - 50.0 <= static_cast<double>(waitedMs);
  state.finalizeTimedOut = timedOut;
  const std::string finalText = ASRTextJoiner::smartJoin(state.finalText, state.interimText);
  if (timedOut) {
    state.finalizeReason = "timeout";
    log().notice(cloud::sessionLine(sessionId, "[deepgram-finalize] ⚠️ " + cloud::oneDecimal(timeout) +
                                     "s timeout, using partial fallback: \"" + cloud::prefixCharacters(finalText, 60) +
                                     "\""),
                 LogTier::p2);
  } else {
    state.finalizeReason = "confirmation";
    log().notice(cloud::sessionLine(sessionId, "[deepgram-finalize] ✅ confirmation received after " + std::to_string(waitedMs) +
                                     "ms"));
  }
  state.finalizeRequested = false;
  if (state.keepAliveTask) state.keepAliveTask->cancel();
  state.isClosed = true;
  // Stored as finished so a later close still finds it; but a session that close already
  // removed stays removed (nothing would remove it again), and a newer connect of the
  // same id is left alone.
  if (stillCurrent || (stored == sessions_.end() && reason != kCloseReason)) storeSession(sessionId, state);

  asio::co_spawn(executor_, state.client->close("deepgram finalize complete"), logIfThrown("Deepgram finalize close"));
  co_return makeFinalResult(finalText, sessionMetrics(state));
}

RawEngineResult DeepgramEngineDelegate::makeFinalResult(const std::string& text,
                                                        std::optional<std::map<std::string, std::string>> metadata) {
  RawEngineResult result;
  result.text = std::string(UnicodeText::trimmingWhitespaceAndNewlines(text));
  result.isUtteranceFinal = true;
  result.isSessionFinal = true;
  result.textSemantics = SimulatedStreamingTextSemantics::absoluteDisplay;
  result.metadata = metadata.value_or(std::map<std::string, std::string>{});
  if (result.text.empty()) (*result.metadata)["swift_finalize_empty_session_final"] = "true";
  return result;
}

void DeepgramEngineDelegate::registerFinalizeWaiter(const Waiter& waiter, const std::string& sessionId,
                                                    double timeoutSeconds) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) {
    // Close or a connection error removed the session while finalize was sending: nothing
    // is left to wait for.
    waiter->resume("gone");
    return;
  }
  if (auto ack = std::exchange(it->second.earlyFinalizeAck, std::nullopt)) {
    log().debug(cloud::sessionLine(sessionId, "Deepgram finalize continuation resumed: " + *ack));
    waiter->resume(*ack);
    return;
  }
  it->second.finalizeContinuation = waiter;
  // The timer also ends the wait directly, whatever happens to the record.
  auto timer = queue_.asyncAfter(
      durationFromSeconds(timeoutSeconds),
      [engine = weak_from_this(), sessionId, weakWaiter = std::weak_ptr<OnceBox<std::string>>(waiter)] {
        auto waiterHeld = weakWaiter.lock();
        if (auto self = engine.lock()) {
          const auto found = self->sessions_.find(sessionId);
          if (found != self->sessions_.end() && found->second.finalizeContinuation == waiterHeld) {
            self->resumeFinalizeContinuation(sessionId, "超时");
          }
        }
        if (waiterHeld) waiterHeld->resume("超时");
      });
  it->second.finalizeTimeoutTask = timer;
}

void DeepgramEngineDelegate::resumeFinalizeContinuation(const std::string& sessionId, const std::string& reason) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  if (!it->second.finalizeContinuation) {
    // Over loopback or a fast link the provider can answer the Finalize before the
    // CloseStream send has returned: keep the answer for the waiter about to be made.
    if (it->second.finalizeRequested && !it->second.isClosed) it->second.earlyFinalizeAck = reason;
    return;
  }
  auto waiter = std::move(it->second.finalizeContinuation);
  it->second.finalizeContinuation.reset();
  if (it->second.finalizeTimeoutTask) it->second.finalizeTimeoutTask->cancel();
  it->second.finalizeTimeoutTask.reset();
  log().debug(cloud::sessionLine(sessionId, "Deepgram finalize continuation resumed: " + reason));
  waiter->resume(reason);
}

awaitable<void> DeepgramEngineDelegate::doClose(std::shared_ptr<DeepgramEngineDelegate>, std::string sessionId) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) co_return;
  const SessionState state = it->second;
  if (!state.isClosed) {
    if (state.keepAliveTask) state.keepAliveTask->cancel();
    if (!state.closeStreamSent) {
      try {
        co_await state.client->send(WebSocketClient::Message::text(std::string(kCloseStreamMessage)));
      } catch (const std::exception&) {
        log().warning(cloud::sessionLine(sessionId, "Deepgram CloseStream 发送失败（close 阶段）"));
      }
    }
    co_await state.client->close();
  }
  // A newer connect of the same id may have stored its record meanwhile: leave it.
  const auto current = sessions_.find(sessionId);
  if (current != sessions_.end() && current->second.client != state.client) co_return;
  resumeFinalizeContinuation(sessionId, std::string(kCloseReason));
  sessions_.erase(sessionId);
  sessionApiKeys_.erase(sessionId);
  if (lastWarmConfig_) {
    const auto config = *lastWarmConfig_;
    co_await connectionPool_->release(EngineType::deepgram, config);
  }
}

void DeepgramEngineDelegate::handleConnectionError(const std::string& sessionId) {
  log().warning(cloud::sessionLine(sessionId, "Deepgram 连接错误，移除会话"));
  if (const auto it = sessions_.find(sessionId); it != sessions_.end()) {
    if (it->second.keepAliveTask) it->second.keepAliveTask->cancel();
    it->second.isClosed = true;
  }
  resumeFinalizeContinuation(sessionId, "连接错误");
  sessions_.erase(sessionId);
  sessionApiKeys_.erase(sessionId);
}

awaitable<void> DeepgramEngineDelegate::discardSession(std::string sessionId,
                                                       std::shared_ptr<WebSocketClient> client) {
  co_await client->close();
  markClosed(sessionId);
  retireSession(sessionId, "Deepgram connect 失败，移除同一会话的旧记录");
  sessionApiKeys_.erase(sessionId);
}

void DeepgramEngineDelegate::markClosed(const std::string& sessionId) {
  if (const auto it = sessions_.find(sessionId); it != sessions_.end()) it->second.isClosed = true;
}

std::map<std::string, std::string> DeepgramEngineDelegate::sessionMetrics(const SessionState& state) const {
  std::map<std::string, std::string> metrics{
      {"cloud_engine", "deepgram"},
      {"cloud_transport", "deepgram_" + std::string(rawValue(state.transport))},
      {"cloud_warm_connection", cloud::boolText(state.warmConnection)},
  };
  metrics.merge(DeepgramQueryPlanner::biasMetrics(state.biasingAttribution));
  const auto putMs = [&](const char* key, const std::optional<int64_t>& value) {
    if (value) metrics[key] = std::to_string(*value);
  };
  putMs("cloud_connect_confirm_ms", state.connectConfirmMs);
  putMs("cloud_first_message_ms", state.firstMessageMs);
  putMs("cloud_first_content_ms", state.firstContentMs);
  putMs("cloud_finalize_control_send_ms", state.finalizeControlSendMs);
  putMs("cloud_close_stream_send_ms", state.closeStreamSendMs);
  putMs("cloud_finalize_wait_ms", state.finalizeWaitMs);
  if (state.finalizeTimedOut) metrics["cloud_finalize_timed_out"] = cloud::boolText(*state.finalizeTimedOut);
  if (state.finalizeReason) metrics["cloud_finalize_reason"] = *state.finalizeReason;
  return metrics;
}

}  // namespace parlix
