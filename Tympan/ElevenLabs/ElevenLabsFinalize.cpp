// ElevenLabsEngineDelegate: finalize: the last audio with a commit, the adaptive wait for
// the committed transcript, and the session-final result with the session metrics.
#include "Tympan/ElevenLabs/ElevenLabsEngineDelegate.h"

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Stream/ASRTextJoiner.h"
#include "Shared/Stream/FinalizeTimeoutPolicy.h"

namespace parlix {
namespace {

using cloud::shortId;

const AppLogger& log() { return AppLogger::asr(); }

}  // namespace

awaitable<std::optional<RawEngineResult>> ElevenLabsEngineDelegate::doFinalize(
    std::shared_ptr<ElevenLabsEngineDelegate>, std::string sessionId, double timeoutSeconds) {
  SessionState* state = find(sessionId);
  if (!state) co_return std::nullopt;
  log().info("🏁 [ElevenLabsDelegate] finalize: streamId=" + shortId(sessionId));
  state->finalizeRequested = true;

  if (!state->sessionStarted && !state->pendingAudioData.empty()) {
    log().info(cloud::sessionLine(sessionId, "ElevenLabs finalize: 有 " + std::to_string(state->pendingAudioData.size()) +
                                   " 个 pending 音频块，事件驱动等待 session_started..."));
    try {
      co_await waitForSessionStarted(sessionId, timing_.finalizeStartTimeout);
    } catch (const std::exception&) {
      // The held audio still goes out as the final commit below.
    }
  }

  state = find(sessionId);
  if (!state) co_return std::nullopt;
  if (state->terminalError && joinedText(state->committedSegments, state->interim).empty()) {
    log().error(cloud::sessionLine(sessionId, "ElevenLabs finalize aborting with terminal error"), *state->terminalError);
    throw *state->terminalError;
  }

  state->finalizeWaitState.committedCountAtFinalize = static_cast<int>(state->committedSegments.size());
  const auto tail = state->chunker.flush();
  const auto finalAudio = combinedFinalAudio(state->pendingAudioData, tail);
  state->pendingAudioData.clear();
  const SessionState snapshot = *state;

  try {
    if (finalAudio) {
      logAudioChunkEnqueue(sessionId, 1, finalAudio->size(), true);
      co_await sendAudioChunk(sessionId, *finalAudio, true);
      log().info(cloud::sessionLine(sessionId, "ElevenLabs finalize commit=true bytes=" + std::to_string(finalAudio->size())));
    } else if (snapshot.totalPushedSamples >= 1 && !snapshot.isClosed) {
      logAudioChunkEnqueue(sessionId, 1, 0, true);
      co_await sendAudioChunk(sessionId, std::vector<uint8_t>(), true);
      log().info(cloud::sessionLine(sessionId, "ElevenLabs finalize empty commit"));
    } else {
      log().info(cloud::sessionLine(sessionId, "ElevenLabs finalize: 跳过 commit（无音频已发送或连接已关闭）"));
    }
  } catch (const std::exception&) {
    // A failed commit leaves the wait to time out with the text known so far.
  }

  const bool hasContent = !snapshot.committedSegments.empty() || !snapshot.interim.empty();
  const double timeout =
      FinalizeTimeoutPolicy::adaptiveCloudTimeout(hasContent, snapshot.lastContentTimestamp, timeoutSeconds);
  log().info(cloud::sessionLine(sessionId, "ElevenLabs finalize: hasContent=" + cloud::boolText(hasContent) + ", 自适应超时 " +
                                 cloud::decimalSeconds(timeout) + "s"));
  logCadence(sessionId, cloud::Clock::now(), "finalize_begin", true);
  const Date waitStart = cloud::Clock::now();
  co_await waitForFinal(sessionId, timeout);
  const int64_t waitedMs = cloud::elapsedMs(waitStart);

  state = find(sessionId);
  if (!state) co_return std::nullopt;
  state->finalizeRequested = false;
  state->finalizeWaitState = {};
  const std::string display = joinedText(state->committedSegments, state->interim);
  if (static_cast<double>(waitedMs) >= timeout * 1000.0 - 50.0) {
    log().notice(cloud::sessionLine(sessionId, "[elevenlabs-finalize] ⚠️ " + cloud::oneDecimal(timeout) +
                                     "s timeout, using partial fallback: \"" + cloud::prefixCharacters(display, 60) +
                                     "\""),
                 LogTier::p2);
  } else {
    log().notice(cloud::sessionLine(sessionId, "[elevenlabs-finalize] ✅ confirmation received after " + std::to_string(waitedMs) +
                                     "ms"));
  }
  if (!state->isClosed) {
    state->isClosed = true;
    asio::co_spawn(executor_, state->client->close(), logIfThrown("ElevenLabs finalize close"));
  }
  log().info(cloud::sessionLine(sessionId, "ElevenLabs finalize absoluteDisplay: '" + cloud::prefixCharacters(display, 80) +
                                 "' (committed=" + std::to_string(state->committedSegments.size()) +
                                 (state->interim.empty() ? ", interim=无" : ", interim=有") + ")"),
             LogTier::p2);
  logCadence(sessionId, cloud::Clock::now(), "finalize_end", true);

  if (!display.empty()) {
    co_return RawEngineResult{.text = display,
                              .isUtteranceFinal = true,
                              .isSessionFinal = true,
                              .textSemantics = SimulatedStreamingTextSemantics::absoluteDisplay,
                              .metadata = sessionMetrics(*state)};
  }
  if (state->terminalError) {
    log().error(cloud::sessionLine(sessionId, "ElevenLabs finalize empty because provider returned terminal error"),
                *state->terminalError);
    throw *state->terminalError;
  }
  const int64_t audioMs = state->sampleRate < 1 ? 0 : state->totalPushedSamples * 1000 / state->sampleRate;
  if (audioMs > 499) {
    log().warning(cloud::sessionLine(sessionId, "ElevenLabs finalize 空结果: 音频时长 " + std::to_string(audioMs) +
                                      "ms, 无 committed/interim/accumulated 文本"));
  } else {
    log().warning(cloud::sessionLine(sessionId, "ElevenLabs finalize 空结果: 音频过短 (" + std::to_string(audioMs) +
                                      "ms < 500ms 阈值), 服务端 VAD 未触发"));
  }
  co_return std::nullopt;
}

awaitable<void> ElevenLabsEngineDelegate::waitForFinal(std::string sessionId, double timeoutSeconds) {
  SessionState* state = find(sessionId);
  if (state && finalizeSnapshotSatisfied(static_cast<int>(state->committedSegments.size()),
                                         state->finalizeWaitState.committedCountAtFinalize,
                                         state->finalizeWaitState.commitThrottledObserved)) {
    log().debug(cloud::sessionLine(sessionId, "waitForFinal 快速完成: committed=" + std::to_string(state->committedSegments.size()) +
                                    " interim=" + cloud::prefixCharacters(state->interim, 20)));
    co_return;
  }
  auto waiter = std::make_shared<OnceBox<void>>();
  auto timer = queue_.asyncAfter(durationFromSeconds(timeoutSeconds),
                                 [engine = weak_from_this(), sessionId, weakWaiter = std::weak_ptr(waiter)] {
                                   if (auto self = engine.lock()) self->resumeFinalizeContinuation(sessionId, "超时");
                                   // Ends the wait even when the record has gone.
                                   if (auto held = weakWaiter.lock()) held->resume();
                                 });
  if (state) {
    state->finalizeContinuation = waiter;
    state->finalizeTimeoutTask = timer;
  }
  co_await waiter->wait();
  if (SessionState* after = find(sessionId)) {
    log().debug(cloud::sessionLine(sessionId, "waitForFinal 完成: committed=" + std::to_string(after->committedSegments.size()) +
                                    (after->interim.empty() ? ", interim=无" : ", interim=有")));
  }
}

void ElevenLabsEngineDelegate::resumeFinalizeContinuation(const std::string& sessionId, const std::string& reason) {
  SessionState* state = find(sessionId);
  if (!state || !state->finalizeContinuation) return;
  auto waiter = std::move(state->finalizeContinuation);
  state->finalizeContinuation.reset();
  if (state->finalizeTimeoutTask) state->finalizeTimeoutTask->cancel();
  state->finalizeTimeoutTask.reset();
  state->finalizeWaitState = {};
  log().debug(cloud::sessionLine(sessionId, "ElevenLabs finalize continuation resumed: " + reason));
  waiter->resume();
}

bool ElevenLabsEngineDelegate::finalizeSnapshotSatisfied(int current, int snapshot, bool throttled) {
  if (current < snapshot) {
    log().error("ElevenLabs finalize snapshot cannot exceed current committed count: finalize=" +
                std::to_string(snapshot) + ", current=" + std::to_string(current));
    return false;
  }
  return current > snapshot || throttled;
}

std::optional<std::vector<uint8_t>> ElevenLabsEngineDelegate::combinedFinalAudio(
    const std::vector<std::vector<uint8_t>>& pending, const std::optional<std::vector<uint8_t>>& tail) {
  std::vector<uint8_t> combined;
  for (const auto& block : pending) combined.insert(combined.end(), block.begin(), block.end());
  if (tail) combined.insert(combined.end(), tail->begin(), tail->end());
  if (combined.empty()) return std::nullopt;
  return combined;
}

std::map<std::string, std::string> ElevenLabsEngineDelegate::sessionMetrics(const SessionState& state) {
  return {
      {"cloud_engine", "elevenlabs"},
      {"cloud_transport", "websocket"},
      {"cloud_bias_param", "keyterms"},
      {"cloud_bias_terms_count", std::to_string(state.keytermCount)},
      {"cloud_bias_candidate_terms_count", std::to_string(state.keytermCandidateCount)},
      {"cloud_bias_terms_cap", std::to_string(state.keytermCap)},
      {"cloud_bias_terms_capped", cloud::boolText(state.keytermCount < state.keytermCandidateCount)},
      {"cloud_previous_text_seed_present", cloud::boolText(state.previousTextSeedCharCount >= 1)},
      {"cloud_previous_text_seed_chars", std::to_string(state.previousTextSeedCharCount)},
      {"cloud_previous_text_included_count", std::to_string(state.previousTextIncludedCount)},
      {"cloud_previous_text_first_audio_included", cloud::boolText(state.firstAudioPreviousTextIncluded)},
      {"cloud_previous_text_cap", std::to_string(kPreviousTextCap)},
  };
}

}  // namespace parlix
