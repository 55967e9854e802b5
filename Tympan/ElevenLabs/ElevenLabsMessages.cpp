// ElevenLabsEngineDelegate: incoming messages: error events, throttled commits, the
// session start, partial and committed transcripts with their callback, and the cadence,
// provider-stall and callback-stall diagnostics with the one automatic recovery.
#include "Tympan/ElevenLabs/ElevenLabsEngineDelegate.h"

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Stream/ASRTextJoiner.h"

namespace parlix {
namespace {

using cloud::oneDecimal;

const AppLogger& log() { return AppLogger::asr(); }

// "%.1f" of the seconds since `date`, "-1.0" without one.
std::string since(const std::optional<cloud::Date>& date, cloud::Date now) {
  return oneDecimal(date ? cloud::secondsBetween(*date, now) : -1.0);
}

double audioSeconds(int64_t samples, int sampleRate) {
  return sampleRate < 1 ? 0.0 : static_cast<double>(samples) / sampleRate;
}

}  // namespace

std::optional<std::string> ElevenLabsEngineDelegate::protocolErrorKind(std::string_view type,
                                                                       const std::optional<std::string>& error) {
  if (type != "input_error" || !error) return std::nullopt;
  const std::string lowered = UnicodeText::lowercased(*error);
  if (lowered.find("previous_text") != std::string::npos && lowered.find("first audio chunk") != std::string::npos) {
    return "previous_text_after_first_chunk";
  }
  return std::nullopt;
}

awaitable<void> ElevenLabsEngineDelegate::handleMessage(std::string sessionId, WebSocketClient::Message message) {
  SessionState* state = find(sessionId);
  if (!state) co_return;
  const auto decoded = ElevenLabsRealtimeCodec::decodeMessage(message.payload);
  if (!decoded) {
    log().debug(cloud::sessionLine(sessionId, "ElevenLabs 消息解析失败, raw=" + message.payload));
    co_return;
  }
  const Date now = cloud::Clock::now();
  state->messageCount += 1;
  state->lastMessageReceivedAt = now;
  const std::string type = decoded->message_type.value_or("");

  if (providerErrorTypes().count(type)) {
    log().error(cloud::sessionLine(sessionId, "ElevenLabs 错误事件: type=" + type + " error=" + decoded->error.value_or("") +
                                    " code=" + decoded->code.value_or("")));
    const SharedError error = providerError(type, decoded->error);
    if (const auto kind = protocolErrorKind(type, decoded->error)) {
      log().error(cloud::sessionLine(sessionId, "[ElevenLabs][protocol_error] kind=" + *kind + ", action=close_session, type=" +
                                      type + ", error=" + decoded->error.value_or("")));
      state->authError = "protocol_error:" + *kind;
      state->terminalError = error;
      state->isClosed = true;
      const auto client = state->client;
      resumeSessionStartedWaiter(sessionId, error);
      resumeFinalizeContinuation(sessionId, "protocol_error");
      resumeSegmentCommitContinuation(sessionId, "protocol_error");
      co_await client->close("protocol_error");
      co_return;
    }
    if (type == "session_time_limit_exceeded" && !state->finalizeRequested) {
      // Run beside this handler, not inside it: the rollover waits for the old segment's
      // committed transcript, which arrives through this same socket's next message.
      asio::co_spawn(queue_.executor(), rolloverAfterTimeLimit(shared_from_this(), sessionId),
                     logIfThrown("ElevenLabs time-limit rollover"));
      co_return;
    }
    state->terminalError = error;
    state->authError = decoded->error.value_or(type);
    state->isClosed = true;
    resumeSessionStartedWaiter(sessionId, error);
    resumeFinalizeContinuation(sessionId, type);
    resumeSegmentCommitContinuation(sessionId, type);
    co_return;
  }

  if (type == "commit_throttled") {
    state->finalizeWaitState.commitThrottledObserved = true;
    state->segmentCommitWaitState.commitThrottledObserved = true;
    // The interim text itself stays out of a warning line: only its length.
    log().warning(cloud::sessionLine(sessionId, "ElevenLabs commit_throttled: " +
                                      decoded->error.value_or("uncommitted audio < 0.3s") + ", 保留 interim.len=" +
                                      std::to_string(UnicodeText::characterCount(state->interim))));
    resumeFinalizeContinuation(sessionId, "commit_throttled");
    resumeSegmentCommitContinuation(sessionId, "commit_throttled");
    co_return;
  }

  if (type == "session_started") {
    state->sessionStarted = true;
    log().info(cloud::sessionLine(sessionId, "ElevenLabs sessionStarted 事件已接收"));
    resumeSessionStartedWaiter(sessionId, std::nullopt);
    co_await flushPendingAudio(sessionId);
    co_return;
  }

  const auto parsed = ElevenLabsRealtimeCodec::parseResult(*decoded);
  if (!parsed) co_return;
  const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(parsed->text));
  state->parsedTranscriptCount += 1;
  state->lastParsedTranscriptAt = now;
  if (!trimmed.empty() && !state->firstPartialLogged) {
    state->firstPartialLogged = true;
    log().notice(cloud::sessionLine(sessionId, "first_partial_ms=" + std::to_string(cloud::elapsedMs(state->connectedAt, now)) +
                                     ", rolloverCount=" + std::to_string(state->rolloverCount) +
                                     ", isFinal=" + cloud::boolText(parsed->isFinal)));
  }
  if (parsed->isFinal) {
    if (!trimmed.empty()) {
      state->lastContentTimestamp = now;
      state->lastCommitAt = now;
      state->audioBytesSentSinceLastCommit = 0;
      state->committedSegments.push_back(trimmed);
      state->committedTranscriptCount += 1;
      state->fullAccumulatedText = ASRTextJoiner::smartJoin(state->committedSegments);
      log().notice(cloud::sessionLine(sessionId, "ElevenLabs committed 段落 #" + std::to_string(state->committedSegments.size()) +
                                       ": '" + trimmed + "' | 全量: '" +
                                       cloud::prefixCharacters(state->fullAccumulatedText, 100) + "'"),
                   LogTier::p2);
    }
    state->interim.clear();
    const int committed = static_cast<int>(state->committedSegments.size());
    if (state->finalizeWaitState.committedCountAtFinalize < committed) {
      resumeFinalizeContinuation(sessionId, "新 commit 到达");
    }
    state = find(sessionId);
    if (state && segmentCommitSnapshotSatisfied(committed, state->segmentCommitWaitState.committedCountAtCommit,
                                                state->segmentCommitWaitState.commitThrottledObserved)) {
      resumeSegmentCommitContinuation(sessionId, "新 commit 到达");
    }
  } else {
    state->interim = trimmed;
    state->lastContentTimestamp = now;
    log().debug(cloud::sessionLine(sessionId, "ElevenLabs partial: '" + cloud::prefixCharacters(trimmed, 80) + "'"));
  }

  state = find(sessionId);
  if (!state) co_return;
  const std::string display = joinedText(state->committedSegments, state->interim);
  if (display.empty()) co_return;
  const std::size_t displayLength = UnicodeText::characterCount(display);
  if (!resultCallback_) {
    logCallbackStall(sessionId, now, "callback_missing", std::nullopt, displayLength);
    co_return;
  }
  const int64_t index = state->callbackEmissionCount + 1;
  const std::string eventType = decoded->message_type.value_or(parsed->isFinal ? "committed_transcript"
                                                                               : "partial_transcript");
  RawEngineResult result{.text = display,
                         .isUtteranceFinal = parsed->isFinal,
                         .isSessionFinal = false,
                         .textSemantics = parsed->isFinal ? SimulatedStreamingTextSemantics::absoluteDisplay
                                                          : SimulatedStreamingTextSemantics::displayOnly,
                         .metadata = callbackMetadata(*state, eventType, display, index, now)};
  auto callback = resultCallback_;
  co_await callback(sessionId, std::move(result));

  state = find(sessionId);
  if (!state) co_return;
  const Date after = cloud::Clock::now();
  state->callbackEmissionCount += 1;
  state->lastCallbackEmittedAt = after;
  const double took = cloud::secondsBetween(now, after);
  if (took >= 3.0) logCallbackStall(sessionId, after, "callback_await_slow", took, displayLength);
  logCadence(sessionId, after, "callback_emitted", false);
}

awaitable<void> ElevenLabsEngineDelegate::rolloverAfterTimeLimit(std::shared_ptr<ElevenLabsEngineDelegate>,
                                                                 std::string sessionId) {
  std::exception_ptr failure;
  try {
    co_await rolloverSegment(sessionId, "session_time_limit_exceeded");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log().error(cloud::sessionLine(sessionId, "ElevenLabs rollover after time limit failed"), failure);
}

std::map<std::string, std::string> ElevenLabsEngineDelegate::callbackMetadata(const SessionState& state,
                                                                              const std::string& eventType,
                                                                              const std::string& displayText,
                                                                              int64_t callbackIndex, Date now) {
  std::map<std::string, std::string> metadata{
      {"elevenlabs_event_type", eventType},
      {"elevenlabs_callback_epoch_ms", std::to_string(cloud::epochMs(now))},
      {"elevenlabs_callback_index", std::to_string(callbackIndex)},
      {"elevenlabs_display_text_len", std::to_string(UnicodeText::characterCount(displayText))},
      {"elevenlabs_commit_strategy", state.commitStrategy},
      {"elevenlabs_audio_sent_seconds", fmt::format("{:.3f}", audioSeconds(state.totalPushedSamples, state.sampleRate))},
      {"elevenlabs_audio_chunks_sent", std::to_string(state.audioChunksSent)},
      {"elevenlabs_audio_bytes_sent", std::to_string(state.audioBytesSent)},
      {"elevenlabs_message_count", std::to_string(state.messageCount)},
      {"elevenlabs_transcript_count", std::to_string(state.parsedTranscriptCount)},
      {"elevenlabs_committed_count", std::to_string(state.committedSegments.size())},
      {"elevenlabs_interim_len", std::to_string(UnicodeText::characterCount(state.interim))},
  };
  const auto putSince = [&](const char* key, const std::optional<Date>& date) {
    if (date) metadata[key] = std::to_string(cloud::elapsedMs(*date, now));
  };
  putSince("elevenlabs_since_audio_ms", state.lastAudioSentAt);
  putSince("elevenlabs_since_transcript_ms", state.lastParsedTranscriptAt);
  putSince("elevenlabs_since_commit_ms", state.lastCommitAt);
  return metadata;
}

void ElevenLabsEngineDelegate::logCadence(const std::string& sessionId, Date now, const std::string& reason,
                                          bool force) {
  SessionState* state = find(sessionId);
  if (!state) return;
  if (!force && state->lastCadenceLoggedAt && cloud::secondsBetween(*state->lastCadenceLoggedAt, now) < 5.0) return;
  state->lastCadenceLoggedAt = now;
  log().info(cloud::sessionLine(sessionId,
                  "[ElevenLabs][cadence] reason=" + reason + ", commit=" + state->commitStrategy +
                      ", audioChunks=" + std::to_string(state->audioChunksSent) +
                      ", audioBytes=" + std::to_string(state->audioBytesSent) +
                      ", audioSentSeconds=" + oneDecimal(audioSeconds(state->totalPushedSamples, state->sampleRate)) +
                      ", messages=" + std::to_string(state->messageCount) +
                      ", transcripts=" + std::to_string(state->parsedTranscriptCount) +
                      ", callbacks=" + std::to_string(state->callbackEmissionCount) +
                      ", committed=" + std::to_string(state->committedSegments.size()) +
                      ", interimLen=" + std::to_string(UnicodeText::characterCount(state->interim)) +
                      ", sinceAudio=" + since(state->lastAudioSentAt, now) +
                      ", sinceMessage=" + since(state->lastMessageReceivedAt, now) +
                      ", sinceTranscript=" + since(state->lastParsedTranscriptAt, now) +
                      ", sinceCallback=" + since(state->lastCallbackEmittedAt, now) +
                      ", sinceCommit=" + since(state->lastCommitAt, now)));
}

void ElevenLabsEngineDelegate::detectProviderStall(const std::string& sessionId, Date now) {
  SessionState* state = find(sessionId);
  if (!state || state->totalPushedSamples <= 0 || !state->lastAudioSentAt) return;
  const double sinceTranscript =
      cloud::secondsBetween(state->lastParsedTranscriptAt.value_or(state->connectedAt), now);
  if (sinceTranscript < timing_.providerStallThreshold || cloud::secondsBetween(*state->lastAudioSentAt, now) >= 1.0) {
    return;
  }
  if (state->lastProviderStallLoggedAt &&
      cloud::secondsBetween(*state->lastProviderStallLoggedAt, now) < timing_.providerStallThreshold) {
    return;
  }
  state->lastProviderStallLoggedAt = now;
  log().warning(cloud::sessionLine(sessionId, "[ElevenLabs][provider_stall] audio_continues=true commit=" + state->commitStrategy +
                                    ", secondsSinceLastTranscript=" + oneDecimal(sinceTranscript) +
                                    ", secondsSinceLastCommit=" + since(state->lastCommitAt, now) +
                                    ", audioSentSeconds=" +
                                    oneDecimal(audioSeconds(state->totalPushedSamples, state->sampleRate)) +
                                    ", messages=" + std::to_string(state->messageCount) +
                                    ", callbacks=" + std::to_string(state->callbackEmissionCount) +
                                    ", committed=" + std::to_string(state->committedSegments.size()) +
                                    (state->interim.empty() ? ", interim=无" : ", interim=有")));
}

awaitable<void> ElevenLabsEngineDelegate::recoverProviderStallIfNeeded(std::string sessionId, Date now) {
  SessionState* state = find(sessionId);
  if (!state) co_return;
  const bool stalled =
      state->commitStrategy == "vad" && state->sessionStarted && !state->isClosed && !state->finalizeRequested &&
      !state->rolloverInFlight && state->audioBytesSentSinceLastCommit > 0 && state->lastAudioSentAt &&
      cloud::secondsBetween(*state->lastAudioSentAt, now) < 1.0 &&
      cloud::secondsBetween(state->lastParsedTranscriptAt.value_or(state->connectedAt), now) >=
          timing_.providerStallThreshold &&
      (!state->lastProviderStallRecoveryAt ||
       cloud::secondsBetween(*state->lastProviderStallRecoveryAt, now) >= timing_.stallRecoveryInterval);
  if (!stalled) co_return;
  const int64_t bytesSinceLastCommit = state->audioBytesSentSinceLastCommit;
  const auto tail = state->chunker.flush();
  state->lastProviderStallRecoveryAt = now;
  // A commit asks the provider to transcribe what it holds, which unsticks a session
  // whose voice detection never fired.
  if (tail && !tail->empty()) {
    logAudioChunkEnqueue(sessionId, 1, tail->size(), true);
    co_await sendAudioChunk(sessionId, *tail, true);
    log().notice(cloud::sessionLine(sessionId, "[ElevenLabs][provider_stall] recovery=commit_flush, tailBytes=" +
                                     std::to_string(tail->size()) +
                                     ", bytesSinceLastCommit=" + std::to_string(bytesSinceLastCommit)));
  } else {
    logAudioChunkEnqueue(sessionId, 1, 0, true);
    co_await sendAudioChunk(sessionId, std::vector<uint8_t>(), true);
    log().notice(cloud::sessionLine(sessionId, "[ElevenLabs][provider_stall] recovery=empty_commit_flush, bytesSinceLastCommit=" +
                                     std::to_string(bytesSinceLastCommit)));
  }
}

void ElevenLabsEngineDelegate::logCallbackStall(const std::string& sessionId, Date now, const std::string& reason,
                                                std::optional<double> duration, std::size_t textLength) {
  SessionState* state = find(sessionId);
  if (!state) return;
  if (state->lastCallbackStallLoggedAt && cloud::secondsBetween(*state->lastCallbackStallLoggedAt, now) < 8.0) return;
  state->lastCallbackStallLoggedAt = now;
  log().warning(cloud::sessionLine(sessionId, "[ElevenLabs][callback_stall] reason=" + reason +
                                    ", duration=" + (duration ? oneDecimal(*duration) : std::string("nil")) +
                                    ", textLen=" + std::to_string(textLength) +
                                    ", secondsSinceParsed=" + since(state->lastParsedTranscriptAt, now) +
                                    ", messages=" + std::to_string(state->messageCount) +
                                    ", transcripts=" + std::to_string(state->parsedTranscriptCount) +
                                    ", callbacks=" + std::to_string(state->callbackEmissionCount)));
}

}  // namespace parlix
