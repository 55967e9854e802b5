// The Qwen streaming session: audio intake, the display pipeline, the ended signal and
// the online final result.
#include "Tympan/Local/QwenSwiftStreamingSession.h"

#include <cassert>

#include "Shared/Foundation/Seconds.h"
#include "Shared/Stream/QwenEnergyGate.h"
#include "Tympan/Local/AppNameTermCorrection.h"
#include "Tympan/Local/LocalText.h"
#include "Tympan/Local/QwenDisplayCandidateTests.h"
#include "Tympan/Local/QwenSwitches.h"
#include "Tympan/Local/QwenTranscriptParsing.h"

namespace parlix {
namespace {

using Tests = QwenDisplayCandidateTests;

constexpr float kEnergyThreshold = 0.02f;

int64_t chars(std::string_view text) { return int64_t(local_text::characterCount(text)); }

std::string text(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : ""; }

std::string flag(bool value) { return value ? "true" : "false"; }

std::optional<int64_t> msBetween(const std::optional<LocalClock::time_point>& from,
                                 const std::optional<LocalClock::time_point>& to) {
  if (!from || !to) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

std::shared_ptr<QwenSwiftStreamingSession> QwenSwiftStreamingSession::make(
    asio::any_io_executor executor, std::string sessionId, const std::shared_ptr<inference::Qwen3ASRModel>& model,
    const inference::QwenStreamingConfiguration& configuration, std::optional<std::string> configuredLanguageCode,
    std::vector<std::string> hotwords, Metadata startupMetadata) {
  return std::shared_ptr<QwenSwiftStreamingSession>(new QwenSwiftStreamingSession(
      std::move(executor), std::move(sessionId), model->startStreaming(configuration), std::move(configuredLanguageCode),
      std::move(hotwords), std::move(startupMetadata)));
}

QwenSwiftStreamingSession::QwenSwiftStreamingSession(asio::any_io_executor executor, std::string sessionId,
                                                     std::shared_ptr<inference::QwenStreamingInference> streamingSession,
                                                     std::optional<std::string> configuredLanguageCode,
                                                     std::vector<std::string> hotwords, Metadata startupMetadata)
    : queue_(std::move(executor), "com.tovan.parlix.asr.qwen-session"),
      sessionId_(std::move(sessionId)),
      streamingSession_(std::move(streamingSession)),
      configuredLanguageCode_(std::move(configuredLanguageCode)),
      hotwords_(std::move(hotwords)),
      includeDroppedCandidateRawText_(QwenSwitches::qwenDebugCandidatesEnabled()),
      promotionFirstPublishEnabled_(QwenSwitches::qwenPromotionFirstPublishEnabled()),
      startupMetadata_(std::move(startupMetadata)) {}

awaitable<void> QwenSwiftStreamingSession::attachRelay(std::shared_ptr<QwenSwiftResultRelay> relay) {
  auto body = [](Self self, std::shared_ptr<QwenSwiftResultRelay> relay) -> awaitable<void> {
    self->relay_ = std::move(relay);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(relay)));
}

awaitable<void> QwenSwiftStreamingSession::mergeStartupMetadata(Metadata metadata) {
  auto body = [](Self self, Metadata metadata) -> awaitable<void> {
    for (auto& [key, value] : metadata) self->startupMetadata_[key] = std::move(value);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(metadata)));
}

// ---- Start and the event task ----

awaitable<void> QwenSwiftStreamingSession::start() { return onQueue(queue_, doStart(shared_from_this())); }

awaitable<void> QwenSwiftStreamingSession::doStart(Self) {
  if (started_ || finalized_) co_return;
  started_ = true;
  auto consume = [](std::weak_ptr<QwenSwiftStreamingSession> weak,
                    std::shared_ptr<inference::SpeechEventStream<inference::QwenTranscriptionEvent>> events)
      -> awaitable<void> {
    auto self = weak.lock();
    if (!self) co_return;
    try {
      for (;;) {
        auto event = co_await events->next();
        if (!event) co_return;
        co_await self->handleEvent(std::move(*event));
      }
    } catch (...) {
      // A failed or cancelled event stream ends the task; finalize works from what arrived.
    }
  };
  eventTask_ = LocalTask<void>::make();
  eventTask_->start(queue_.executor(), consume(weak_from_this(), streamingSession_->events()));
}

awaitable<void> QwenSwiftStreamingSession::handleEvent(inference::QwenTranscriptionEvent event) {
  return onQueue(queue_, doHandleEvent(shared_from_this(), std::move(event)));
}

awaitable<void> QwenSwiftStreamingSession::doHandleEvent(Self, inference::QwenTranscriptionEvent event) {
  if (const auto* confirmed = std::get_if<inference::QwenConfirmed>(&event)) {
    const std::string parsed = QwenTranscriptParsing::parseQwenTranscript(confirmed->text, configuredLanguageCode_);
    if (!parsed.empty()) lastConfirmed_ = parsed;
  } else if (const auto* update = std::get_if<inference::QwenDisplayUpdate>(&event)) {
    co_await handleDisplayUpdate(*update);
  } else if (const auto* statistics = std::get_if<inference::QwenStatistics>(&event)) {
    if (statistics->stopDiagnostics) {
      for (const auto& [key, value] : *statistics->stopDiagnostics) stopDiagnostics_[key] = value;
      recordDecodeDiagnostics(*statistics->stopDiagnostics, true);
    }
  } else if (const auto* ended = std::get_if<inference::QwenEnded>(&event)) {
    handleEnded(ended->fullText);
  }
}

void QwenSwiftStreamingSession::handleEnded(const std::string& fullText) {
  endedEventReceived_ = true;
  if (!stopEmitEndedEpochMs_) stopEmitEndedEpochMs_ = epochMsNow();
  if (!stopEmitEndedMs_ && finalizeStartedAt_) stopEmitEndedMs_ = elapsedMs(*finalizeStartedAt_);
  const std::string parsed = QwenTranscriptParsing::parseQwenTranscript(fullText, configuredLanguageCode_);
  if (!parsed.empty()) endedText_ = parsed;
  resumeEndedWaiters();
}

// ---- The display pipeline ----

awaitable<void> QwenSwiftStreamingSession::handleDisplayUpdate(const inference::QwenDisplayUpdate& update) {
  if (finalized_) co_return;
  ++displayUpdateCount_;
  if (update.diagnostics) recordDecodeDiagnostics(*update.diagnostics, false);
  const QwenSessionDiagnostics::Diagnostics diagnostics = update.diagnostics.value_or(QwenSessionDiagnostics::Diagnostics{});
  std::string reason = "accepted";

  const std::string source = Tests::composeDisplaySource(update.confirmed, update.provisional);
  std::string candidate = QwenTranscriptParsing::stripLeadingFillers(
      QwenTranscriptParsing::parseQwenTranscript(source, configuredLanguageCode_));

  if (update.diagnostics) {
    const auto enabled = diagnostics.find("swift_streaming_decode_shadow_correction_enabled");
    if (enabled != diagnostics.end() && enabled->second == "true") {
      ++shadowCorrectionCandidateCount_;
      std::optional<std::string> shadowText;
      if (const auto it = diagnostics.find("swift_streaming_shadow_correction_text"); it != diagnostics.end())
        shadowText = it->second;
      if (auto corrected = Tests::evaluateShadowCorrection(candidate, shadowText, hotwords_)) {
        candidate = std::move(*corrected);
        ++shadowCorrectionAcceptedCount_;
        reason = "shadow_correction_accepted";
      } else {
        ++shadowCorrectionRejectedCount_;
      }
    }
  }
  const auto correction = AppNameTermCorrection::applyAppNameTermCorrection(candidate, hotwords_);
  if (correction.count >= 1) {
    candidate = correction.text;
    partialHotwordCorrectionCount_ += correction.count;
    reason = "hotword_correction_accepted";
  }

  if (!firstDisplayCandidateAt_) {
    firstDisplayCandidateAt_ = LocalClock::now();
    firstDisplayCandidateUpdateIndex_ = displayUpdateCount_;
    firstDisplayCandidateLen_ = chars(candidate);
  }
  lastDisplayCandidateLen_ = chars(candidate);
  const bool hasPriorDisplay = !lastPublishedDisplay_.empty();

  auto dropped = [&](const char* why) {
    dropCandidate(why, candidate, source, diagnostics, hasPriorDisplay);
  };
  if (!hasAudioEnergyEvidence_) co_return dropped("no_energy");
  if (candidate.empty()) co_return dropped("empty");
  if (candidate == lastPublished_) co_return dropped("duplicate");
  if (!Tests::passesDisplayGate(candidate, hasPriorDisplay)) co_return dropped("gate");
  if (Tests::shouldHoldForStability(candidate, hotwords_, hasPriorDisplay, diagnostics)) co_return dropped("stability");
  if (promotionFirstPublishEnabled_ && !hasPriorDisplay && !Tests::hasPromotionEvidence(diagnostics))
    co_return dropped("promotion");

  punctuationReconciler_.observe(candidate);
  const std::string display = Tests::normalizeDisplayPunctuation(punctuationReconciler_.reconcile(candidate));
  if (local_text::trimmed(display).empty()) {
    dropCandidate("empty_display", display, source, diagnostics, hasPriorDisplay);
    co_return;
  }
  if (display == lastPublishedDisplay_) {
    lastPublished_ = candidate;
    dropCandidate("duplicate_display", display, source, diagnostics, hasPriorDisplay);
    co_return;
  }

  recordDisplayCandidate("publish", reason, display, hasPriorDisplay, source, diagnostics);
  lastPublished_ = candidate;
  lastPublishedDisplay_ = display;
  ++displayUpdatePublishedCount_;
  if (!firstPublishedDisplayAt_) {
    firstPublishedDisplayAt_ = LocalClock::now();
    firstPublishedDisplayUpdateIndex_ = displayUpdateCount_;
    firstPublishedDisplayLen_ = chars(display);
  }
  if (auto relay = relay_) {
    RawEngineResult partial;
    partial.text = display;
    co_await relay->submit(std::move(partial));
  }
}

void QwenSwiftStreamingSession::dropCandidate(const std::string& reason, const std::string& text,
                                              const std::string& source,
                                              const QwenSessionDiagnostics::Diagnostics& diagnostics,
                                              bool hasPriorDisplay) {
  if (reason == "no_energy") {
    ++displayUpdateDroppedNoEnergyCount_;
  } else if (reason == "empty" || reason == "empty_display") {
    ++displayUpdateDroppedEmptyCount_;
  } else if (reason == "duplicate" || reason == "duplicate_display") {
    ++displayUpdateDroppedDuplicateCount_;
  } else if (reason == "gate") {
    ++displayUpdateDroppedGateCount_;
  } else if (reason == "promotion") {
    ++displayUpdateDroppedPromotionCount_;
  } else if (reason == "stability") {
    ++displayUpdateDroppedStabilityCount_;
  }
  recordDisplayCandidate("drop", reason, text, hasPriorDisplay, source, diagnostics);
  recordDroppedCandidate(reason, text);
}

// ---- Traces and decode diagnostics ----

void QwenSwiftStreamingSession::recordDroppedCandidate(const std::string& reason, const std::string& text) {
  if (droppedCandidateTraces_.size() >= QwenSessionDiagnostics::kDroppedTraceCap) {
    ++droppedCandidateTraceOmittedCount_;
    return;
  }
  DroppedDisplayCandidateTrace trace{displayUpdateCount_, reason, chars(text), QwenSessionDiagnostics::textHash(text)};
  if (includeDroppedCandidateRawText_) trace.rawText = text;
  droppedCandidateTraces_.push_back(std::move(trace));
}

void QwenSwiftStreamingSession::recordDisplayCandidate(const std::string& decision, const std::string& reason,
                                                       const std::string& text, bool hasPriorDisplay,
                                                       const std::string& sourceText,
                                                       const QwenSessionDiagnostics::Diagnostics& diagnostics) {
  if (displayCandidateTraces_.size() >= QwenSessionDiagnostics::kDisplayTraceCap) {
    ++displayCandidateTraceOmittedCount_;
    return;
  }
  DisplayCandidateTrace trace;
  trace.updateIndex = displayUpdateCount_;
  trace.decision = decision;
  trace.reason = reason;
  trace.length = chars(text);
  trace.textHash = QwenSessionDiagnostics::textHash(text);
  if (firstAudioAt_) trace.audioElapsedMs = elapsedMs(*firstAudioAt_);
  if (includeDroppedCandidateRawText_) {
    trace.rawText = text;
    trace.sourceText = sourceText;
  }
  trace.diagnostics = QwenSessionDiagnostics::traceDiagnostics(text, hotwords_, hasPriorDisplay, diagnostics);
  displayCandidateTraces_.push_back(std::move(trace));
}

void QwenSwiftStreamingSession::recordDecodeDiagnostics(const QwenSessionDiagnostics::Diagnostics& diagnostics,
                                                        bool counting) {
  auto kept = QwenSessionDiagnostics::decodeEntries(diagnostics);
  if (kept.empty()) return;
  if (counting) ++decodeDiagnosticsCount_;
  if (firstDecodeDiagnostics_.empty()) firstDecodeDiagnostics_ = kept;
  lastDecodeDiagnostics_ = std::move(kept);
}

// ---- Audio ----

awaitable<void> QwenSwiftStreamingSession::feed(std::vector<float> samples) {
  auto body = [](Self self, std::vector<float> samples) -> awaitable<void> {
    self->feedOnQueue(samples);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(samples)));
}

void QwenSwiftStreamingSession::feedOnQueue(const std::vector<float>& samples) {
  if (finalized_) return;
  if (!firstAudioAt_ && !samples.empty()) firstAudioAt_ = LocalClock::now();
  if (!hasAudioEnergyEvidence_) hasAudioEnergyEvidence_ = QwenEnergyGate::hasEnergy(samples, kEnergyThreshold);
  streamingSession_->feed(samples);
}

// ---- The decode slot ----

awaitable<std::optional<std::string>> QwenSwiftStreamingSession::withDecodeSlot(DecodeWork work) {
  return onQueue(queue_, doWithDecodeSlot(shared_from_this(), std::move(work)));
}

awaitable<std::optional<std::string>> QwenSwiftStreamingSession::doWithDecodeSlot(Self, DecodeWork work) {
  if (finalized_) co_return std::nullopt;
  auto lease = co_await streamingSession_->acquireDecodeSlot();
  co_return co_await work();
}

// ---- The ended signal ----

awaitable<void> QwenSwiftStreamingSession::awaitEndedSignal(Uuid id, double timeoutSeconds) {
  return onQueue(queue_, doAwaitEndedSignal(shared_from_this(), id, timeoutSeconds));
}

awaitable<void> QwenSwiftStreamingSession::doAwaitEndedSignal(Self, Uuid id, double timeoutSeconds) {
  auto box = std::make_shared<OnceBox<void>>();
  endedWaiters_[id] = box;
  auto timer = [](std::weak_ptr<QwenSwiftStreamingSession> weak, Uuid id, double seconds) -> awaitable<void> {
    asio::steady_timer sleep(co_await asio::this_coro::executor, durationFromSeconds(seconds));
    co_await sleep.async_wait(use_awaitable);
    if (auto self = weak.lock()) self->resumeEndedWaiter(id);
  };
  asio::co_spawn(queue_.executor(), timer(weak_from_this(), id, timeoutSeconds), asio::detached);
  co_await box->wait();
}

void QwenSwiftStreamingSession::resumeEndedWaiter(const Uuid& id) {
  assert(queue_.isCurrent());
  auto node = endedWaiters_.extract(id);
  if (node) node.mapped()->resume();
}

void QwenSwiftStreamingSession::resumeEndedWaiters() {
  auto waiters = std::exchange(endedWaiters_, {});
  for (auto& [id, box] : waiters) box->resume();
}

// ---- Finalize and close ----

awaitable<void> QwenSwiftStreamingSession::stopEventTask() {
  auto task = std::exchange(eventTask_, nullptr);
  if (task) task->cancel();
  co_await streamingSession_->cancelAndWait();
  if (task) co_await task->ended();
}

awaitable<RawEngineResult> QwenSwiftStreamingSession::finalize(double timeoutSeconds) {
  return onQueue(queue_, doFinalize(shared_from_this(), timeoutSeconds));
}

awaitable<RawEngineResult> QwenSwiftStreamingSession::doFinalize(Self, double timeoutSeconds) {
  if (finalized_) co_return finalResult();
  finalized_ = true;
  finalizeStartedAt_ = LocalClock::now();
  finalizeStartedEpochMs_ = epochMsNow();
  if (!hasAudioEnergyEvidence_) {
    // Nothing but silence was heard: the runtime is not asked to decode the tail.
    stopTailFinalizeMode_ = "no_audio_energy_skip";
    stopToFinalizeWaitMs_ = 0;
    stopToFinalizeBreakReason_ = "no_audio_energy_evidence";
    stopEmitEndedMs_ = 0;
    stopEmitEndedEpochMs_ = finalizeStartedEpochMs_;
    relay_.reset();
  } else {
    streamingSession_->stop();
    if (endedText_) {
      stopToFinalizeWaitMs_ = 0;
      stopToFinalizeBreakReason_ = "ended_already_available";
      if (!stopEmitEndedEpochMs_) stopEmitEndedEpochMs_ = epochMsNow();
      relay_.reset();
    } else {
      const auto waitStart = LocalClock::now();
      co_await doAwaitEndedSignal(shared_from_this(), Uuid::random(), timeoutSeconds);
      stopToFinalizeWaitMs_ = elapsedMs(waitStart);
      stopToFinalizeBreakReason_ = endedEventReceived_ ? "ended_event" : "timeout";
      if (!stopEmitEndedEpochMs_) stopEmitEndedEpochMs_ = epochMsNow();
      relay_.reset();
    }
  }
  co_await stopEventTask();
  co_return finalResult();
}

awaitable<void> QwenSwiftStreamingSession::close() { return onQueue(queue_, doClose(shared_from_this())); }

awaitable<void> QwenSwiftStreamingSession::doClose(Self) {
  finalized_ = true;
  relay_.reset();
  resumeEndedWaiters();
  co_await stopEventTask();
}

RawEngineResult QwenSwiftStreamingSession::finalResult() const {
  const FinalCandidateDecision decision =
      QwenFinalCandidates::decideFinalCandidate(endedText_, lastConfirmed_, lastPublished_, hasAudioEnergyEvidence_);
  const std::string parsed = QwenTranscriptParsing::parseQwenTranscript(decision.text, configuredLanguageCode_);
  const auto corrected = AppNameTermCorrection::applyAppNameTermCorrection(parsed, hotwords_);
  RawEngineResult result;
  result.text = local_text::trimmed(punctuationReconciler_.reconcile(corrected.text));
  result.isUtteranceFinal = true;
  result.isSessionFinal = true;
  result.metadata = makeFinalMetadata(decision, corrected.count);
  return result;
}

QwenSwiftStreamingSession::Metadata QwenSwiftStreamingSession::makeFinalMetadata(const FinalCandidateDecision& decision,
                                                                                 int hotwordCorrectionCount) const {
  Metadata m = startupMetadata_;
  for (const auto& [key, value] : stopDiagnostics_) {
    if (key != "swift_streaming_shadow_correction_text") m[key] = value;
  }
  const std::optional<int64_t> engineMs =
      finalizeStartedAt_ ? std::optional<int64_t>(elapsedMs(*finalizeStartedAt_)) : std::nullopt;
  m["runtime_mode"] = "native_streaming";
  m["swift_experiment_axis"] = "native_streaming";
  m["swift_stop_to_finalize_engine_ms"] = text(engineMs);
  m["swift_stop_to_finalize_wait_ms"] = text(stopToFinalizeWaitMs_);
  m["swift_stop_to_finalize_break_reason"] = stopToFinalizeBreakReason_.value_or("");
  m["swift_stop_emit_ended_ms"] = text(stopEmitEndedMs_);
  m["swift_stop_t7_engine_finalize_entry_epoch_ms"] = text(finalizeStartedEpochMs_);
  m["swift_stop_t8_engine_final_emit_epoch_ms"] = text(stopEmitEndedEpochMs_);
  m["swift_stop_pending_decision"] = decision.finalSource;
  m["swift_stop_tail_finalize_mode"] = stopTailFinalizeMode_;
  m["swift_session_final_trust"] = decision.trust;
  m["swift_session_final_trust_reason"] = decision.trustReason;
  m["swift_streaming_ended_text_len"] = std::to_string(endedText_ ? chars(*endedText_) : 0);
  m["swift_streaming_confirmed_text_len"] = std::to_string(chars(lastConfirmed_));
  m["swift_streaming_published_text_len"] = std::to_string(chars(lastPublished_));
  m["swift_streaming_audio_energy_evidence"] = flag(hasAudioEnergyEvidence_);
  m["swift_streaming_final_source"] = decision.finalSource;
  m["swift_streaming_hotword_correction_count"] = std::to_string(hotwordCorrectionCount);
  m["swift_streaming_display_update_count"] = std::to_string(displayUpdateCount_);
  m["swift_streaming_display_update_published_count"] = std::to_string(displayUpdatePublishedCount_);
  m["swift_streaming_display_update_dropped_no_energy_count"] = std::to_string(displayUpdateDroppedNoEnergyCount_);
  m["swift_streaming_display_update_dropped_empty_count"] = std::to_string(displayUpdateDroppedEmptyCount_);
  m["swift_streaming_display_update_dropped_duplicate_count"] = std::to_string(displayUpdateDroppedDuplicateCount_);
  m["swift_streaming_display_update_dropped_gate_count"] = std::to_string(displayUpdateDroppedGateCount_);
  m["swift_streaming_promotion_first_publish_gate_enabled"] = flag(promotionFirstPublishEnabled_);
  m["swift_streaming_display_update_dropped_promotion_count"] = std::to_string(displayUpdateDroppedPromotionCount_);
  m["swift_streaming_display_update_dropped_stability_count"] = std::to_string(displayUpdateDroppedStabilityCount_);
  m["swift_streaming_partial_hotword_correction_count"] = std::to_string(partialHotwordCorrectionCount_);
  m["swift_streaming_shadow_correction_candidate_count"] = std::to_string(shadowCorrectionCandidateCount_);
  m["swift_streaming_shadow_correction_accepted_count"] = std::to_string(shadowCorrectionAcceptedCount_);
  m["swift_streaming_shadow_correction_rejected_count"] = std::to_string(shadowCorrectionRejectedCount_);
  m["swift_streaming_first_display_candidate_len"] = text(firstDisplayCandidateLen_);
  m["swift_streaming_last_display_candidate_len"] = text(lastDisplayCandidateLen_);
  m["swift_streaming_first_published_display_len"] = text(firstPublishedDisplayLen_);
  m["swift_streaming_dropped_candidate_trace_count"] = std::to_string(droppedCandidateTraces_.size());
  m["swift_streaming_dropped_candidate_trace_omitted_count"] = std::to_string(droppedCandidateTraceOmittedCount_);
  m["swift_streaming_dropped_candidate_trace_raw_text_enabled"] = flag(includeDroppedCandidateRawText_);
  m["swift_streaming_dropped_candidate_trace_json"] = QwenSessionDiagnostics::droppedTracesJson(droppedCandidateTraces_);
  m["swift_streaming_display_candidate_trace_count"] = std::to_string(displayCandidateTraces_.size());
  m["swift_streaming_display_candidate_trace_omitted_count"] = std::to_string(displayCandidateTraceOmittedCount_);
  m["swift_streaming_display_candidate_trace_raw_text_enabled"] = flag(includeDroppedCandidateRawText_);
  m["swift_streaming_display_candidate_trace_json"] = QwenSessionDiagnostics::displayTracesJson(displayCandidateTraces_);
  for (auto& [key, value] : QwenSessionDiagnostics::rekeyedDecodeEntries(firstDecodeDiagnostics_, "first")) m[key] = value;
  for (auto& [key, value] : QwenSessionDiagnostics::rekeyedDecodeEntries(lastDecodeDiagnostics_, "last")) m[key] = value;
  m["swift_streaming_decode_diagnostics_count"] = std::to_string(decodeDiagnosticsCount_);
  m["swift_first_partial_emit_ms"] = text(msBetween(firstAudioAt_, firstPublishedDisplayAt_));
  m["swift_first_display_candidate_ms"] = text(msBetween(firstAudioAt_, firstDisplayCandidateAt_));
  m["swift_first_display_candidate_to_published_ms"] = text(msBetween(firstDisplayCandidateAt_, firstPublishedDisplayAt_));
  m["swift_first_display_candidate_update_index"] = text(firstDisplayCandidateUpdateIndex_);
  m["swift_first_published_display_update_index"] = text(firstPublishedDisplayUpdateIndex_);
  return m;
}

}  // namespace parlix
