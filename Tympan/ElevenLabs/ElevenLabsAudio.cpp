// ElevenLabsEngineDelegate: outgoing audio: held-back audio, chunking, the one-time
// previous text of a segment, manual periodic commits, and the segment rollover.
#include "Tympan/ElevenLabs/ElevenLabsEngineDelegate.h"

#include <numeric>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Base64.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Stream/ASRTextJoiner.h"

namespace parlix {
namespace {


const AppLogger& log() { return AppLogger::asr(); }

// The last `count` characters, or the whole text when it is shorter.
std::string lastCharacters(std::string_view text, std::size_t count) {
  const auto characters = UnicodeText::characters(text);
  if (characters.size() <= count) return std::string(text);
  const auto& first = characters[characters.size() - count];
  return std::string(text.substr(static_cast<std::size_t>(first.data() - text.data())));
}

std::size_t totalBytes(const std::vector<std::vector<uint8_t>>& blocks) {
  return std::accumulate(blocks.begin(), blocks.end(), std::size_t{0},
                         [](std::size_t sum, const auto& block) { return sum + block.size(); });
}

}  // namespace

void ElevenLabsEngineDelegate::logAudioChunkEnqueue(const std::string& sessionId, std::size_t chunks,
                                                    std::size_t bytes, bool commit) {
  log().info(cloud::sessionLine(sessionId, "ElevenLabs input_audio_chunk enqueue: chunks=" + std::to_string(chunks) +
                                 ", bytes=" + std::to_string(bytes) + ", commit=" + cloud::boolText(commit)));
}

awaitable<std::optional<RawEngineResult>> ElevenLabsEngineDelegate::doSendAudio(
    std::shared_ptr<ElevenLabsEngineDelegate>, std::string sessionId, std::vector<uint8_t> data) {
  SessionState* state = find(sessionId);
  if (!state) throw SharedError::streamNotFound(sessionId);
  if (state->isClosed) {
    if (state->terminalError) throw *state->terminalError;
    throw SharedError::asrEngineUnavailable("ElevenLabs WebSocket closed");
  }
  const auto holdBack = [&](SessionState& s) {
    s.totalPushedSamples += static_cast<int64_t>(data.size() / 2);
    s.pendingAudioData.push_back(std::move(data));
  };
  if (!state->sessionStarted || state->rolloverInFlight) {
    holdBack(*state);
    co_return std::nullopt;
  }
  if (cloud::secondsBetween(state->segmentStartedAt, cloud::Clock::now()) >= timing_.maxSegmentDuration &&
      !state->finalizeRequested) {
    co_await rolloverSegment(sessionId, "max_segment_duration");
    state = find(sessionId);
    if (!state) throw SharedError::streamNotFound(sessionId);
    if (!state->sessionStarted || state->rolloverInFlight) {
      holdBack(*state);
      co_return std::nullopt;
    }
  }

  state->totalPushedSamples += static_cast<int64_t>(data.size() / 2);
  const auto chunks = state->chunker.append(data);
  if (!chunks.empty()) {
    logAudioChunkEnqueue(sessionId, chunks.size(), totalBytes(chunks), false);
    for (const auto& chunk : chunks) co_await sendAudioChunk(sessionId, chunk, false);
  }
  co_await commitPeriodicallyIfDue(sessionId);
  co_return std::nullopt;
}

awaitable<void> ElevenLabsEngineDelegate::sendAudioChunk(std::string sessionId, std::vector<uint8_t> data,
                                                         bool commit) {
  SessionState* state = find(sessionId);
  if (!state) co_return;

  // The previous-text decision: only the first non-empty, uncommitted chunk of a segment
  // carries context, the text so far or, on a new session, the configured seed.
  std::optional<std::string> previousText;
  bool firstChunk = false;
  if (!data.empty()) {
    firstChunk = !state->hasSentFirstAudioChunk;
    if (!state->hasSentFirstAudioChunk && !commit) {
      std::string candidate;
      if (!state->fullAccumulatedText.empty()) {
        candidate = state->fullAccumulatedText;
      } else if (state->seedPreviousTextOnNewSession && state->previousTextSeed) {
        candidate = *state->previousTextSeed;
      }
      if (!candidate.empty()) previousText = lastCharacters(candidate, kPreviousTextCap);
    }
  }
  if (firstChunk && !state->previousTextDecisionLoggedForSegment) {
    const std::string rollovers = std::to_string(state->rolloverCount);
    log().info(cloud::sessionLine(sessionId, "[ElevenLabs][previous_text] segmentIndex=" + rollovers + ", rolloverCount=" +
                                   rollovers + ", previousTextIncluded=" + cloud::boolText(previousText.has_value()) +
                                   ", previousTextLen=" +
                                   std::to_string(previousText ? UnicodeText::characterCount(*previousText) : 0) +
                                   ", seedLen=" +
                                   std::to_string(state->previousTextSeed
                                                      ? UnicodeText::characterCount(*state->previousTextSeed)
                                                      : 0) +
                                   ", firstAudioChunkMarked=true, commit=" + cloud::boolText(commit) +
                                   ", bytes=" + std::to_string(data.size())));
    state->previousTextDecisionLoggedForSegment = true;
  }
  state->hasSentFirstAudioChunk = state->hasSentFirstAudioChunk || !data.empty();

  ElevenLabsInputAudioChunk chunk;
  chunk.audio_base_64 = Base64::encode(data);
  chunk.commit = commit;
  chunk.sample_rate = state->sampleRate;
  chunk.previous_text = previousText;
  auto client = state->client;
  std::exception_ptr failure;
  try {
    co_await client->send(WebSocketClient::Message::text(ElevenLabsRealtimeCodec::encodeInputChunk(chunk)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().error(cloud::sessionLine(sessionId, "ElevenLabs 发送音频失败"), failure);
    std::rethrow_exception(failure);
  }
  if (previousText) {
    if (SessionState* after = find(sessionId)) {
      after->previousTextIncludedCount += 1;
      if (firstChunk) after->firstAudioPreviousTextIncluded = true;
    }
  }
  const Date now = cloud::Clock::now();
  recordAudioSent(sessionId, static_cast<int64_t>(data.size()), commit, now);
  if (!commit) co_await recoverProviderStallIfNeeded(sessionId, now);
}

void ElevenLabsEngineDelegate::recordAudioSent(const std::string& sessionId, int64_t byteCount, bool commit, Date now) {
  SessionState* state = find(sessionId);
  if (!state) return;
  state->lastAudioSentAt = now;
  state->audioChunksSent += 1;
  state->audioBytesSent += byteCount;
  if (commit) {
    state->lastCommitAt = now;
    state->audioBytesSentSinceLastCommit = 0;
  } else {
    state->audioBytesSentSinceLastCommit += byteCount;
  }
  logCadence(sessionId, now, "audio_sent", false);
  detectProviderStall(sessionId, now);
}

awaitable<bool> ElevenLabsEngineDelegate::flushPendingAudio(std::string sessionId) {
  SessionState* state = find(sessionId);
  if (!state || !state->sessionStarted || state->finalizeRequested || state->rolloverInFlight ||
      state->pendingAudioData.empty()) {
    co_return false;
  }
  std::vector<uint8_t> block;
  for (const auto& piece : state->pendingAudioData) block.insert(block.end(), piece.begin(), piece.end());
  state->pendingAudioData.clear();
  const auto chunks = state->chunker.append(block);
  if (chunks.empty()) co_return false;
  const std::size_t bytes = totalBytes(chunks);
  logAudioChunkEnqueue(sessionId, chunks.size(), bytes, false);
  for (const auto& chunk : chunks) {
    SessionState* current = find(sessionId);
    if (!current || current->isClosed || current->finalizeRequested || current->rolloverInFlight ||
        !current->sessionStarted) {
      co_return false;
    }
    std::exception_ptr failure;
    try {
      co_await sendAudioChunk(sessionId, chunk, false);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      log().warning(cloud::sessionLine(sessionId, "ElevenLabs pending audio flush failed: " + describe(failure)));
      co_return false;
    }
  }
  log().notice(cloud::sessionLine(sessionId, "ElevenLabs pending audio chunked: chunks=" + std::to_string(chunks.size()) +
                                   ", sentBytes=" + std::to_string(bytes)));
  co_return true;
}

awaitable<void> ElevenLabsEngineDelegate::commitPeriodicallyIfDue(std::string sessionId) {
  SessionState* state = find(sessionId);
  if (!state) co_return;
  if (state->commitStrategy != "manual" || !state->sessionStarted || state->isClosed || state->rolloverInFlight ||
      state->finalizeRequested || state->audioBytesSentSinceLastCommit <= 0) {
    co_return;
  }
  const Date since = state->lastCommitAt.value_or(state->segmentStartedAt);
  if (cloud::secondsBetween(since, cloud::Clock::now()) < timing_.manualCommitInterval) co_return;
  const int64_t bytesSinceLastCommit = state->audioBytesSentSinceLastCommit;
  const auto tail = state->chunker.flush();
  if (tail && !tail->empty()) {
    logAudioChunkEnqueue(sessionId, 1, tail->size(), true);
    co_await sendAudioChunk(sessionId, *tail, true);
  } else {
    logAudioChunkEnqueue(sessionId, 1, 0, true);
    co_await sendAudioChunk(sessionId, std::vector<uint8_t>(), true);
  }
  log().notice(cloud::sessionLine(sessionId, "ElevenLabs manual periodic commit: interval=" +
                                   fmt::format("{}", timing_.manualCommitInterval) +
                                   "s, bytesSinceLastCommit=" + std::to_string(bytesSinceLastCommit)));
}

awaitable<void> ElevenLabsEngineDelegate::rolloverSegment(std::string sessionId, std::string reason) {
  SessionState* state = find(sessionId);
  if (!state || state->rolloverInFlight) co_return;
  state->rolloverInFlight = true;
  const int baseline = static_cast<int>(state->committedSegments.size());
  const auto tail = state->chunker.flush();
  const bool hasTail = tail && !tail->empty();
  const bool needsEmptyCommit = !hasTail && (state->audioBytesSentSinceLastCommit >= 1 ||
                                             state->totalPushedSamples >= 1 || !state->interim.empty());
  state->segmentCommitWaitState = {baseline, false};

  const auto fail = [this, &sessionId](std::exception_ptr failure) {
    if (SessionState* s = find(sessionId)) s->rolloverInFlight = false;
    log().error(cloud::sessionLine(sessionId, "ElevenLabs segment rollover failed"), failure);
  };

  // Close the old segment: its last audio goes out with a commit, and its committed
  // transcript is awaited briefly so no words fall between the two segments.
  std::exception_ptr failure;
  try {
    if (hasTail || needsEmptyCommit) {
      logAudioChunkEnqueue(sessionId, 1, hasTail ? tail->size() : 0, true);
      std::vector<uint8_t> closing;
      if (hasTail) closing = *tail;
      co_await sendAudioChunk(sessionId, std::move(closing), true);
      co_await waitForSegmentCommit(sessionId, timing_.segmentCommitTimeout);
    } else if (SessionState* s = find(sessionId)) {
      s->segmentCommitWaitState.committedCountAtCommit.reset();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    fail(failure);
    std::rethrow_exception(failure);
  }

  state = find(sessionId);
  if (!state) {
    const auto gone = std::make_exception_ptr(SharedError::streamNotFound(sessionId));
    fail(gone);
    std::rethrow_exception(gone);
  }
  if (static_cast<int>(state->committedSegments.size()) == baseline && !state->interim.empty()) {
    state->committedSegments.push_back(state->interim);
    state->fullAccumulatedText = ASRTextJoiner::smartJoin(state->committedSegments);
    state->interim.clear();
  }

  platform::WebSocketRequest request{state->targetURL, {}, timing_.requestTimeout};
  request.headers.add(std::string(ElevenLabsRealtimeCodec::apiKeyHeader), state->apiKey);
  auto client = WebSocketClient::make(platform::WebSocketTask::make(executor_, std::move(request)),
                                      timing_.pingInterval);
  const auto oldClient = state->client;
  const Date now = cloud::Clock::now();
  state->client = client;
  state->isClosed = false;
  state->sessionStarted = false;
  state->authError.reset();
  state->connectedAt = now;
  state->segmentStartedAt = now;
  state->rolloverCount += 1;
  state->rolloverInFlight = false;
  // Errors of the old socket, which is closing now, are expected.
  state->suppressConnectionErrorUntil = now + std::chrono::seconds(2);
  state->chunker = ElevenLabsAudioChunker(state->sampleRate, state->channels, 100);
  state->hasSentFirstAudioChunk = false;
  state->previousTextDecisionLoggedForSegment = false;
  state->lastAudioSentAt.reset();
  state->lastMessageReceivedAt.reset();
  state->lastParsedTranscriptAt.reset();
  state->lastCallbackEmittedAt.reset();
  state->lastProviderStallLoggedAt.reset();
  state->lastProviderStallRecoveryAt.reset();
  state->lastCallbackStallLoggedAt.reset();
  const int count = state->rolloverCount;
  log().notice(cloud::sessionLine(sessionId, "ElevenLabs segment rollover: reason=" + reason + ", count=" + std::to_string(count) +
                                   ", committed=" + std::to_string(state->committedSegments.size())));

  co_await startSessionClient(sessionId, client);
  asio::co_spawn(executor_, oldClient->close("segment rollover"), logIfThrown("ElevenLabs old segment close"));
  try {
    co_await waitForSessionStarted(sessionId, timing_.rolloverStartTimeout);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    fail(failure);
    std::rethrow_exception(failure);
  }
  log().notice(cloud::sessionLine(sessionId, "ElevenLabs segment rollover ready: count=" + std::to_string(count)));
  co_await flushPendingAudio(sessionId);
}

awaitable<void> ElevenLabsEngineDelegate::waitForSegmentCommit(std::string sessionId, double timeoutSeconds) {
  SessionState* state = find(sessionId);
  if (state && segmentCommitSnapshotSatisfied(static_cast<int>(state->committedSegments.size()),
                                              state->segmentCommitWaitState.committedCountAtCommit,
                                              state->segmentCommitWaitState.commitThrottledObserved)) {
    state->segmentCommitWaitState = {};
    log().debug(cloud::sessionLine(sessionId, "waitForSegmentCommit 快速完成: committed=" +
                                    std::to_string(state->committedSegments.size())));
    co_return;
  }
  auto waiter = std::make_shared<OnceBox<void>>();
  auto timer = queue_.asyncAfter(durationFromSeconds(timeoutSeconds),
                                 [engine = weak_from_this(), sessionId, weakWaiter = std::weak_ptr(waiter)] {
                                   auto self = engine.lock();
                                   if (self) self->resumeSegmentCommitContinuation(sessionId, "超时");
                                   // Ends the wait even when the record has gone.
                                   if (auto held = weakWaiter.lock()) held->resume();
                                 });
  if (state) {
    state->segmentCommitContinuation = waiter;
    state->segmentCommitTimeoutTask = timer;
  }
  co_await waiter->wait();
  if (SessionState* after = find(sessionId)) {
    log().debug(cloud::sessionLine(sessionId, "waitForSegmentCommit 完成: committed=" + std::to_string(after->committedSegments.size())));
  }
}

void ElevenLabsEngineDelegate::resumeSegmentCommitContinuation(const std::string& sessionId,
                                                               const std::string& reason) {
  SessionState* state = find(sessionId);
  if (!state || !state->segmentCommitContinuation) return;
  auto waiter = std::move(state->segmentCommitContinuation);
  state->segmentCommitContinuation.reset();
  if (state->segmentCommitTimeoutTask) state->segmentCommitTimeoutTask->cancel();
  state->segmentCommitTimeoutTask.reset();
  state->segmentCommitWaitState = {};
  log().debug(cloud::sessionLine(sessionId, "ElevenLabs segment commit continuation resumed: " + reason));
  waiter->resume();
}

bool ElevenLabsEngineDelegate::segmentCommitSnapshotSatisfied(int current, std::optional<int> snapshot,
                                                              bool throttled) {
  if (!snapshot) return false;
  if (current < *snapshot) {
    log().error("ElevenLabs segment commit snapshot cannot exceed current committed count: commit=" +
                std::to_string(*snapshot) + ", current=" + std::to_string(current));
    return false;
  }
  return current > *snapshot || throttled;
}

}  // namespace parlix
