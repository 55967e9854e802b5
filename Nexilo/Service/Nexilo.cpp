// The orchestrator's operations: streams, chunks, routing, maintenance, the start-up
// probe and the stale-stream sweep.
#include "Nexilo/Service/Nexilo.h"

#include <syslog.h>

#include <algorithm>
#include <chrono>

#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "Nexilo/Service/StopTimeline.h"
#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Protocols/ProtocolSupport.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Stream/FinalizeTimeoutPolicy.h"
#include "Shared/Stream/OrchestratorBootstrapPolicy.h"
#include "Shared/Text/UnicodeText.h"
#include "Shared/Wire/RouteReq.h"
#include "Shared/Wire/StartStreamReq.h"

// g++ 12 reports Asio's own coroutine-frame allocator as mismatched when a large frame
// is inlined (a known false positive); the frames here are allocated and freed by Asio.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::orchestrator(); }

// Lines the service writes straight to the system log, beside its own log file.
void console(const std::string& line) { ::syslog(LOG_INFO, "%s", line.c_str()); }

std::string joinedEngines(const std::optional<std::vector<std::string>>& engines, std::string_view separator) {
  if (!engines || engines->empty()) return "";
  return fmt::format("{}", fmt::join(*engines, separator));
}

// What a stream request may show in a log line: ids, engines and sizes. Keys, context
// texts and every other configuration value stay out.
std::string requestSummary(const StartStreamReq& request, std::size_t bytes) {
  std::vector<std::string> configured;
  if (request.engineConfigs) {
    for (const auto& [engine, config] : *request.engineConfigs) configured.push_back(engine);
  }
  return fmt::format("streamId={}, sampleRate={}, engineHint={}, engines=[{}], strategy={}, language={}, "
                     "engineConfigs=[{}], asrAdvancedConfig={}, bytes={}",
                     request.streamId, request.sampleRate, request.engineHint.value_or("none"),
                     joinedEngines(request.selectedEngines, ","), request.strategy.value_or("none"),
                     request.language.value_or("none"), fmt::join(configured, ","),
                     request.asrAdvancedConfig ? "present" : "none", bytes);
}

// The shortest text that reads back as the same number, always with a decimal point.
std::string confidenceText(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string engineListLiteral(const std::optional<std::vector<std::string>>& engines) {
  if (!engines) return "[]";
  std::vector<std::string> quoted;
  for (const auto& e : *engines) quoted.push_back("\"" + e + "\"");
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

std::int64_t epochMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t wholeSeconds(SessionInfo::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The record of a new stream; its configurations travel on as JSON bytes.
SessionInfo sessionInfoFrom(const StartStreamReq& request) {
  SessionInfo info;
  info.sampleRate = request.sampleRate;
  info.engineHint = request.engineHint;
  info.selectedEngines = request.selectedEngines;
  info.strategy = request.strategy;
  info.aiEnhancement = request.aiEnhancement.value_or(false);
  info.language = request.language;
  if (request.asrAdvancedConfig) {
    try {
      info.asrAdvancedConfigData = dataFrom(CodableHelpers::encode(*request.asrAdvancedConfig));
    } catch (const SharedError&) {
      log().warning("⚠️ Failed to encode ASR advanced config; falling back to defaults");
    }
  }
  if (request.engineConfigs) {
    try {
      info.engineConfigsData = dataFrom(CodableHelpers::encode(*request.engineConfigs));
    } catch (const SharedError&) {
      // Sent as absent, like a request without configurations.
    }
  }
  info.createdAt = info.lastActivityAt = SessionInfo::Clock::now();
  return info;
}

// One chunk of a stream as Tympan gets it, with the stream's recorded settings.
ChunkRequest chunkRequest(const std::string& streamId, const SessionInfo& info, Data pcm, bool last) {
  ChunkRequest chunk;
  chunk.streamId = streamId;
  chunk.pcmData = std::move(pcm);
  chunk.sampleRate = info.sampleRate;
  chunk.engineHint = info.engineHint;
  chunk.selectedEngines = info.selectedEngines;
  chunk.strategy = info.strategy;
  chunk.aiEnhancement = info.aiEnhancement;
  chunk.language = info.language;
  chunk.engineConfigsData = info.engineConfigsData;
  chunk.asrAdvancedConfigData = info.asrAdvancedConfigData;
  chunk.last = last;
  return chunk;
}

// The id of the client connection the current protocol call came in on; 0 outside one.
std::uint64_t callerId() {
  const auto* connection = callingConnection();
  return connection ? connection->id() : 0;
}

// Several replies' results as one reply, in order.
Data joinedResults(const std::vector<Data>& replies) {
  if (replies.size() == 1) return replies.front();
  nlohmann::json all = nlohmann::json::array();
  for (const auto& reply : replies) {
    const auto results = nlohmann::json::parse(textOf(reply), nullptr, false);
    if (!results.is_array()) continue;
    for (const auto& result : results) all.push_back(result);
  }
  return dataFrom(all.dump());
}

// Marks every result: its text lacks this much of the stream's audio.
Data flaggedAsLosingAudio(const Data& payload, std::int64_t lostMs) {
  std::vector<AsrResult> results;
  try {
    results = CodableHelpers::decode<std::vector<AsrResult>>(textOf(payload));
  } catch (const SharedError&) {
    return payload;
  }
  const AsrResult::Metadata entry = {{std::string(kAudioLostMetadataKey), std::to_string(lostMs)}};
  for (auto& result : results) result = result.mergingMetadata(entry);
  return dataFrom(CodableHelpers::encode(results));
}

bool isStreamNotFound(std::exception_ptr error) {
  return error && ASRConnection::isStreamNotFoundError(toErrorObject(error));
}

}  // namespace

std::shared_ptr<Nexilo> Nexilo::create(Options options) {
  std::shared_ptr<Nexilo> nexilo(new Nexilo(std::move(options)));
  nexilo->start();
  return nexilo;
}

Nexilo::Nexilo(Options options)
    : executor_(options.executor),
      settings_(options.settings),
      intentRouter_(options.intentRouter ? options.intentRouter : std::make_shared<DefaultIntentRouter>()),
      sessions_(std::make_shared<StreamTable>(options.settings.maxStreamRecords)) {
  log().info("🚀 [Nexilo] init() called");
  log().info("🔍 [Init] Nexilo init() starting...");
  log().info("🔍 [Init] IntentRouter initialized");
  log().info("🔍 [Init] Preparing Tympan interface...");
  connection_ = std::make_shared<ASRConnection>(executor_, settings_.connectionBackoffSeconds, options.connect);
  NexiloLifecycle::Hooks hooks;
  hooks.hasStreams = [sessions = sessions_] { return !sessions->empty(); };
  hooks.releaseConnection = [connection = connection_](const std::string& reason) { connection->release(reason); };
  hooks.exitProcess = std::move(options.exitProcess);
  lifecycle_ = std::make_shared<NexiloLifecycle>(executor_, settings_.gracePeriodSeconds, std::move(hooks));
}

Nexilo::~Nexilo() {
  // After shutdown() the executor may be gone: nothing is posted to it then.
  if (sweepTimer_ && !shutDown_) {
    asio::post(sweepTimer_->get_executor(), [timer = sweepTimer_] { timer->cancel(); });
  }
}

void Nexilo::shutdown() {
  if (shutDown_.exchange(true)) return;
  if (sweepTimer_) {
    asio::post(sweepTimer_->get_executor(), [timer = sweepTimer_] { timer->cancel(); });
  }
  connection_->shutdown();
}

void Nexilo::start() {
  std::weak_ptr<Nexilo> weak = weak_from_this();
  connection_->setSessionLookup([weak](const std::string& streamId) -> std::optional<SessionInfo> {
    if (auto self = weak.lock()) return self->sessions_->find(streamId);
    return std::nullopt;
  });
  connection_->ensureConnection(false);

  auto probe = [](std::weak_ptr<Nexilo> weak, double delay) -> awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, durationFromSeconds(delay));
    try {
      co_await timer.async_wait(use_awaitable);
    } catch (...) {
      // A cancelled sleep goes on at once.
    }
    if (auto self = weak.lock()) co_await self->testTympanConnection();
  };
  asio::co_spawn(executor_, probe(weak, settings_.startupProbeDelaySeconds), logIfThrown("Tympan start-up probe"));

  log().info("🔍 [Init] Starting session cleanup timer...");
  sweepTimer_ = std::make_shared<asio::steady_timer>(asio::make_strand(executor_));
  asio::co_spawn(sweepTimer_->get_executor(),
                 sweepLoop(weak, sweepTimer_, durationFromSeconds(settings_.sweepIntervalSeconds)),
                 logIfThrown("stale-stream sweep timer"));
  log().info("✅ Init complete");
}

// The timer holds the object weakly: each tick starts a sweep if it still exists and
// does not wait for it.
awaitable<void> Nexilo::sweepLoop(std::weak_ptr<Nexilo> weak, std::shared_ptr<asio::steady_timer> timer,
                                  std::chrono::steady_clock::duration interval) {
  for (;;) {
    timer->expires_after(interval);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    self->spawn(self->cleanupStaleSessions(), "stale-stream sweep");
  }
}

// The task holds the object for as long as it runs.
void Nexilo::spawn(awaitable<void> work, const char* where) {
  auto hold = [](std::shared_ptr<Nexilo>, awaitable<void> work) -> awaitable<void> { co_await std::move(work); };
  asio::co_spawn(executor_, hold(shared_from_this(), std::move(work)), logIfThrown(where));
}

void Nexilo::clientConnected() { lifecycle_->clientConnected(); }

void Nexilo::clientDisconnected(std::string reason) { lifecycle_->clientDisconnected(std::move(reason)); }

void Nexilo::scheduleIdleCheck(const std::string& reason) { lifecycle_->scheduleIdleCheck(reason); }

RouteResp::Action Nexilo::routeAction(const IntentType& intent) {
  return std::visit(
      [](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, IntentType::DirectInsert>) return RouteResp::Action::insert;
        if constexpr (std::is_same_v<T, IntentType::TextOptimization>) return RouteResp::Action::optimize;
        if constexpr (std::is_same_v<T, IntentType::CommandExecution>) return RouteResp::Action::command;
        if constexpr (std::is_same_v<T, IntentType::SearchQuery>) return RouteResp::Action::search;
        if constexpr (std::is_same_v<T, IntentType::Translation>) return RouteResp::Action::translate;
      },
      intent.value);
}

// ---- streams ----

void Nexilo::startStream(Data request, Reply<> reply) {
  console(fmt::format("🚀 [Nexilo] startStream() called with {} bytes", request.size()));
  log().info(fmt::format("🚀 startStream() called with {} bytes", request.size()));
  if (request.empty()) {
    console("🚨 [startStream] ERROR: requestData is EMPTY!");
    reply.fail(SharedError::decodingFailed("SERVER: requestData is EMPTY (0 bytes)").nsError());
    return;
  }
  if (!UnicodeText::isValidUtf8(textOf(request))) {
    console("🚨 [startStream] Data is not valid UTF-8!");
    reply.fail(SharedError::decodingFailed(
                   fmt::format("SERVER: Data is not valid UTF-8 (received {} bytes)", request.size()))
                   .nsError());
    return;
  }
  spawn(runStartStream(std::move(request), callerId(), reply), "startStream");
}

awaitable<void> Nexilo::runStartStream(Data request, std::uint64_t owner, Reply<> reply) {
  std::exception_ptr error;
  try {
    co_await startStreamTask(std::move(request), owner);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    reply();
    co_return;
  }
  const ErrorObject object = toErrorObject(error);
  console(fmt::format("🚨 [startStream] failed: domain={} code={} desc={}", object.domain, object.code,
                      object.localizedDescription));
  log().error(fmt::format("[startStream] failed domain={} code={}", object.domain, object.code));
  bool shared = false;
  try {
    std::rethrow_exception(error);
  } catch (const SharedError&) {
    shared = true;
  } catch (...) {
  }
  reply.fail(shared ? object : SharedError::unknown("startStream failed: " + object.localizedDescription).nsError());
}

awaitable<void> Nexilo::startStreamTask(Data request, std::uint64_t owner) {
  // Before decoding: no stream starts while Tympan cannot be reached.
  co_await connection_->ensureReady(2.5);
  log().info(fmt::format("🔍 [startStream] Attempting to decode {} bytes", request.size()));
  const auto decoded = CodableHelpers::decode<StartStreamReq>(textOf(request));
  log().info("✅ Decoded successfully: " + decoded.streamId + " (" + requestSummary(decoded, request.size()) + ")");
  const std::string enginesText =
      decoded.selectedEngines && !decoded.selectedEngines->empty() ? joinedEngines(decoded.selectedEngines, ",")
                                                                   : "default";
  log().info("🎯🎯🎯 [CTRL] startSession ENTERED: streamId=" + decoded.streamId + ", engines=" + enginesText);

  SessionInfo info = sessionInfoFrom(decoded);
  info.owner = owner;
  info.audio = std::make_shared<StreamAudio>(info.sampleRate);
  const auto outcome = sessions_->insert(decoded.streamId, info, settings_.evictableIdleSeconds);
  if (!outcome.stored) {
    log().warning(fmt::format("⚠️ Stream table full ({} live streams), refusing stream {}", settings_.maxStreamRecords,
                              decoded.streamId));
    throw SharedError::streamInvalidState(fmt::format(
        "Nexilo is busy: {} streams are live; finish or stop one before starting another", settings_.maxStreamRecords));
  }
  if (outcome.evicted) {
    log().warning(fmt::format("⚠️ Stream table full ({}), dropped the finished or silent stream {}",
                              settings_.maxStreamRecords, *outcome.evicted));
    cancelInBackground(*outcome.evicted);
  }

  if (OrchestratorBootstrapPolicy::shouldEagerBootstrapASRSession(decoded.engineHint, decoded.selectedEngines)) {
    log().info("🔥 Creating ASR session via startSession for " + decoded.streamId);
    co_await connection_->startSession(decoded.streamId, info);
    log().info("✅ ASR session created successfully for " + decoded.streamId);
  } else {
    log().info("⏭️ Skipping eager ASR bootstrap for lazy engine request: " + decoded.streamId);
  }
  log().info("✅ Stream started successfully: " + decoded.streamId);
  log().info("🚀🚀🚀 [CTRL] engines STARTED: streamId=" + decoded.streamId + ", activeEngines=" + enginesText);
  console("✅ [startStream] SUCCESS for stream: " + decoded.streamId);
}

void Nexilo::pushAudioRaw(std::string streamId, Data pcmData, bool last, std::int64_t remainingMs,
                          Reply<std::optional<Data>> reply) {
  const double budget = remainingMs < 0 ? 3.0 : static_cast<double>(remainingMs) / 1000.0;
  // A chunk with no time left is not worth forwarding, except the last one: it carries
  // the end of the stream and must still be finalized.
  if (budget <= 0 && !last) {
    reply(dataFrom("[]"));
    return;
  }
  auto info = sessions_->find(streamId);
  if (!info) {
    reply.fail(SharedError::streamNotFound(streamId).nsError());
    return;
  }
  // A client that reconnected goes on with its stream: the stream is now its.
  sessions_->touch(streamId, SessionInfo::Clock::now(), callerId());
  std::optional<std::int64_t> receivedAtMs;
  if (last && StopTimeline::isLoggingEnabled()) receivedAtMs = epochMilliseconds();

  ChunkRequest chunk = chunkRequest(streamId, *info, std::move(pcmData), last);
  // Reserved here, in arrival order, so this chunk reaches Tympan after the ones before it.
  auto turn = lanes_.reserve(streamId);
  spawn(runChunk(std::move(turn), std::move(chunk), budget, receivedAtMs, std::move(info), reply), "pushAudioRaw");
}

awaitable<void> Nexilo::runChunk(StreamLanes::Turn turn, ChunkRequest chunk, double budgetSeconds,
                                 std::optional<std::int64_t> receivedAtMs, std::optional<SessionInfo> info,
                                 Reply<std::optional<Data>> reply) {
  const std::string streamId = chunk.streamId;
  const bool last = chunk.last;
  double finalizeSeconds = 0;
  try {
    if (!turn.isReady()) co_await turn.wait();
    std::optional<double> budget;
    if (!last) {
      const double seconds = std::max(budgetSeconds, 0.05);
      chunk.remainingMs = static_cast<std::int64_t>(seconds * 1000.0);
      budget = seconds;
    } else {
      finalizeSeconds =
          FinalizeTimeoutPolicy::adjustedForSoniox(budgetSeconds, info->engineHint, info->selectedEngines);
      chunk.remainingMs = static_cast<std::int64_t>(finalizeSeconds * 1000.0);
    }
    StreamAudio& audio = *info->audio;
    // Kept for the stream's record and for a replay, should Tympan have lost the stream.
    Data pcm = chunk.pcmData;
    const std::int64_t remainingMs = chunk.remainingMs;
    ChunkReply answer;
    std::exception_ptr failure;
    try {
      answer = co_await connection_->recognizeChunk(std::move(chunk), budget);
    } catch (...) {
      failure = std::current_exception();
    }
    // A Tympan that restarted under the stream either no longer knows it or, for a stream
    // it builds from each chunk's settings, started a new one with this chunk alone.
    const bool restarted =
        !audio.chunks().empty() &&
        (failure ? isStreamNotFound(failure) : (audio.servedBy && answer.servedBy && *answer.servedBy != *audio.servedBy));
    if (failure && !restarted) std::rethrow_exception(failure);
    if (restarted) {
      ChunkRequest again = chunkRequest(streamId, *info, pcm, last);
      again.remainingMs = remainingMs;
      answer = co_await replayStream(streamId, *info, std::move(again), budget);
    }
    audio.servedBy = answer.servedBy;
    audio.append(pcm);
    if (last) sessions_->markFinished(streamId);
    Data payload = audio.lostMs > 0 ? flaggedAsLosingAudio(answer.payload, audio.lostMs) : std::move(answer.payload);
    if (receivedAtMs) payload = StopTimeline::stamp(payload, *receivedAtMs);
    reply(std::move(payload));
  } catch (...) {
    const auto error = std::current_exception();
    if (finalizeSeconds > 0 && StopTimeline::isFinalizeTimeoutError(error)) {
      log().warning(fmt::format("⏳ ASR finalize timed out (<={:.2f}s) for {}; preserving timeout instead of empty "
                                "fallback",
                                finalizeSeconds, shortStreamId(streamId)));
      StopTimeline::logFinalizeTimeoutEvent(streamId, info->engineHint, finalizeSeconds);
    }
    reply.fail(toErrorObject(error));
  }
}

awaitable<ChunkReply> Nexilo::replayStream(std::string streamId, SessionInfo info, ChunkRequest current,
                                           std::optional<double> budget) {
  StreamAudio& audio = *info.audio;
  const std::string id8 = shortStreamId(streamId);
  log().warning(fmt::format("♻️ Tympan lost stream {} (it restarted); replaying its {} kept chunks ({} bytes)", id8,
                            audio.chunks().size(), audio.keptBytes()));
  // Whatever the new process made of the chunk that found it goes; then the stream
  // starts again as the client began it.
  co_await connection_->cancelRecognition(streamId);
  if (OrchestratorBootstrapPolicy::shouldEagerBootstrapASRSession(info.engineHint, info.selectedEngines)) {
    co_await connection_->startSession(streamId, info);
  }
  std::vector<Data> replies;
  std::optional<pid_t> servedBy;
  for (const Data& pcm : audio.chunks()) {
    ChunkRequest chunk = chunkRequest(streamId, info, pcm, false);
    chunk.remainingMs = static_cast<std::int64_t>(kReplayChunkBudgetSeconds * 1000);
    ChunkReply answer = co_await connection_->recognizeChunk(std::move(chunk), kReplayChunkBudgetSeconds);
    if (servedBy && answer.servedBy != servedBy) {
      throw SharedError::xpcServiceUnavailable("Tympan restarted again while stream " + id8 + " was replayed");
    }
    servedBy = answer.servedBy;
    replies.push_back(std::move(answer.payload));
  }
  ChunkReply answer = co_await connection_->recognizeChunk(std::move(current), budget);
  if (servedBy && answer.servedBy != servedBy) {
    throw SharedError::xpcServiceUnavailable("Tympan restarted again while stream " + id8 + " was replayed");
  }
  replies.push_back(std::move(answer.payload));
  if (audio.droppedMs() > 0) {
    audio.lostMs = audio.droppedMs();
    log().warning(fmt::format("⚠️ Stream {} lost its first {} ms: more than {} s had to be replayed", id8, audio.lostMs,
                              StreamAudio::kKeptSeconds));
  }
  log().info(fmt::format("✅ Stream {} replayed into the restarted Tympan", id8));
  co_return ChunkReply{joinedResults(replies), answer.servedBy};
}

// ---- clients ----

void Nexilo::connectionEnded(std::uint64_t connectionId) {
  if (connectionId == 0) return;
  // A client that reconnects within the grace takes its streams over with its next chunk;
  // whatever is still the ended connection's then was abandoned.
  auto timer = std::make_shared<asio::steady_timer>(executor_,
                                                    durationFromSeconds(settings_.abandonedStreamGraceSeconds));
  timer->async_wait([weak = weak_from_this(), timer, connectionId](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->shutDown_) return;
    for (const auto& streamId : self->sessions_->idsOwnedBy(connectionId)) {
      log().warning("🧹 Stream " + shortStreamId(streamId) + " was left by its client; ending it");
      self->spawn(self->cleanupSession(streamId), "abandoned stream clean-up");
    }
  });
}

void Nexilo::stopStream(std::string streamId, Reply<> reply) {
  console("🚀 [Nexilo] stopStream() called for: " + streamId);
  log().info("🚀 stopStream() called for: " + streamId);
  spawn(runStopStream(std::move(streamId), reply), "stopStream");
}

awaitable<void> Nexilo::runStopStream(std::string streamId, Reply<> reply) {
  if (sessions_->contains(streamId)) {
    co_await cleanupSession(streamId);
    log().info("✅ Stream stopped successfully: " + streamId);
  } else {
    log().debug("stopStream idempotent skip: missing session " + shortStreamId(streamId));
    scheduleIdleCheck("stop_missing_session");
  }
  reply();
}

awaitable<void> Nexilo::cleanupSession(std::string streamId) {
  co_await connection_->cancelRecognition(streamId);
  sessions_->remove(streamId);
  log().debug("Session cleaned up: " + streamId);
  scheduleIdleCheck("session_cleanup");
}

void Nexilo::cancelInBackground(std::string streamId) {
  spawn(connection_->cancelRecognition(std::move(streamId)), "stream cancel");
}

awaitable<void> Nexilo::cleanupStaleSessions(SessionInfo::Clock::time_point now) {
  const auto stale = sessions_->staleIds(now, settings_.sessionTimeoutSeconds);
  if (stale.empty()) {
    log().debug(fmt::format("📊 Session cleanup: no stale sessions, active={}", sessions_->size()));
    co_return;
  }
  for (const auto& streamId : stale) {
    co_await connection_->cancelRecognition(streamId);
    if (auto info = sessions_->find(streamId)) {
      const auto at = SessionInfo::Clock::now();
      log().info(fmt::format("🧹 Cleaned up stale session: {} idle={}s age={}s", streamId,
                             wholeSeconds(at - info->lastActivityAt), wholeSeconds(at - info->createdAt)));
    } else {
      log().info("🧹 Cleaned up stale session: " + streamId);
    }
    sessions_->remove(streamId);
  }
  scheduleIdleCheck("stale_session_cleanup");
  log().info(fmt::format("📊 Session cleanup: removed {}, remaining={}", stale.size(), sessions_->size()));
}

// ---- routing ----

void Nexilo::route(Data request, Reply<std::optional<Data>> reply) {
  RouteReq decoded;
  try {
    decoded = CodableHelpers::decode<RouteReq>(textOf(request));
  } catch (...) {
    log().error("Failed to decode route request", std::current_exception());
    reply.fail(toErrorObject(std::current_exception()));
    return;
  }
  spawn(runRoute(std::move(decoded.text), reply), "route");
}

awaitable<void> Nexilo::runRoute(std::string text, Reply<std::optional<Data>> reply) {
  const auto result = co_await intentRouter_->classifyIntent(std::move(text));
  log().info("Intent classified: " + result.intent.displayName() + " (confidence: " +
             confidenceText(result.confidence) + ")");
  try {
    reply(dataFrom(CodableHelpers::encode(RouteResp{routeAction(result.intent)})));
  } catch (...) {
    const auto first = std::current_exception();
    log().error("Intent routing failed", first);
    try {
      reply(dataFrom(CodableHelpers::encode(RouteResp{RouteResp::Action::insert})));
    } catch (...) {
      reply.fail(toErrorObject(first));
    }
  }
}

// ---- maintenance ----

void Nexilo::pingWithReply(Reply<> reply) {
  reply();
  connection_->ensureConnection(false);
  if (auto remote = connection_->remote()) {
    remote->getStatusWithReply(Reply<std::optional<Data>>(
        [](std::optional<Data>, std::optional<ErrorObject>) {},
        [](const ErrorObject& error) {
          log().debug("⚠️ [keepAlive] ASR poke failed: " + error.localizedDescription);
        }));
  }
}

void Nexilo::testString(std::string text, Reply<> reply) {
  log().info("🚀 [Nexilo] testString() called with: " + text);
  log().info("Test string received: " + text);
  reply();
}

void Nexilo::testData(Data data, Reply<std::int64_t> reply) {
  log().info(fmt::format("🧪 [Nexilo] testData() called with {} bytes", data.size()));
  reply(static_cast<std::int64_t>(data.size()));
}

void Nexilo::registerASREndpoint(ListenerEndpoint endpoint, Reply<> reply) {
  connection_->registerEndpoint(std::move(endpoint));
  reply();
}

void Nexilo::sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) {
  const std::string id8 = shortStreamId(streamId);
  log().info("🔔 sendFinalize called: streamId=" + id8 + ", engine=" + engineRaw);
  ASRConnection::VoidSend send = [streamId, engineRaw](TympanProtocol& remote, Reply<> r) {
    remote.sendFinalizeWithStreamId(streamId, engineRaw, std::move(r));
  };
  spawn(runForward("sendFinalize", id8, std::move(send), reply), "sendFinalize");
}

void Nexilo::resetEngineHealth(std::string engineRaw, Reply<> reply) {
  log().info("🔄 resetEngineHealth called for engine: " + engineRaw);
  ASRConnection::VoidSend send = [engineRaw](TympanProtocol& remote, Reply<> r) {
    remote.resetEngineHealth(engineRaw, std::move(r));
  };
  spawn(runForward("resetEngineHealth", engineRaw, std::move(send), reply), "resetEngineHealth");
}

// sendFinalize and resetEngineHealth: readiness within 1 s, then Tympan's answer passed on.
awaitable<void> Nexilo::runForward(std::string what, std::string subject, ASRConnection::VoidSend send,
                                   Reply<> reply) {
  try {
    co_await connection_->ensureReady(1.0);
  } catch (...) {
    log().error("❌ ASR not ready for " + what, std::current_exception());
    reply.fail(toErrorObject(std::current_exception()));
    co_return;
  }
  ASRConnection::DeliveryErrorPolicy onDeliveryError = [what](const ErrorObject& error) {
    log().error("❌ ASR proxy error in " + what + ": " + error.localizedDescription);
    return true;
  };
  try {
    co_await connection_->callVoid(std::move(send), std::move(onDeliveryError));
  } catch (const RemoteError& e) {
    log().error("❌ " + what + " failed for " + subject, e);
    reply.fail(e.object());
    co_return;
  } catch (...) {
    reply.fail(toErrorObject(std::current_exception()));
    co_return;
  }
  log().info("✅ " + what + " succeeded for " + subject);
  reply();
}

void Nexilo::warmupEnginesWithReply(Reply<> reply) { warmupEngines(std::nullopt, std::move(reply)); }

void Nexilo::warmupEngines(std::optional<std::vector<std::string>> engines, Reply<> reply) {
  log().info("🔥 [Warmup] warmupEngines called selected=" + engineListLiteral(engines));
  spawn(runWarmup(std::move(engines), reply), "warmupEngines");
}

awaitable<void> Nexilo::runWarmup(std::optional<std::vector<std::string>> engines, Reply<> reply) {
  try {
    co_await connection_->ensureReady(1.0);
    log().info("✅ [Warmup] ASR service connection ready");
    auto warm = [](std::shared_ptr<ASRConnection> connection,
                   std::optional<std::vector<std::string>> engines) -> awaitable<void> {
      // A proxy error leaves the status call unanswered: the 8-second bound ends it.
      ASRConnection::DeliveryErrorPolicy keepWaiting = [](const ErrorObject& error) {
        log().error("❌ ASR proxy error during warmup: " + error.localizedDescription);
        return false;
      };
      co_await connection->callStatus(std::move(keepWaiting));
      ASRConnection::VoidSend preload = [&engines](TympanProtocol& remote, Reply<> r) {
        if (engines) {
          remote.preloadLocalEngines(*engines, std::move(r));
        } else {
          remote.preloadLocalEnginesWithReply(std::move(r));
        }
      };
      try {
        co_await connection->callVoid(std::move(preload));
      } catch (...) {
        log().warning("⚠️ [Warmup] preloadLocalEngines failed: " + describe(std::current_exception()));
      }
    };
    co_await withTimeout(8.0, warm(connection_, std::move(engines)));
  } catch (...) {
    log().error("❌ [Warmup] warmupEngines failed/timeout", std::current_exception());
    reply.fail(toErrorObject(std::current_exception()));
    co_return;
  }
  log().info("✅ [Warmup] ASR engines warmed up successfully (含引擎预加载)");
  reply();
}

awaitable<void> Nexilo::testTympanConnection() {
  log().info("🔍🔍🔍 [Test] testTympanConnection() ENTERED");
  log().info("🔍 [Test] Testing Tympan connection...");
  if (!connection_->remote()) {
    log().warning("⚠️ [Test] ASR connection not available yet (waiting for endpoint)");
    co_return;
  }
  log().info("🔍🔍🔍 [Test] About to call getStatus()");
  std::weak_ptr<ASRConnection> weak = connection_;
  ASRConnection::DeliveryErrorPolicy onDeliveryError = [weak](const ErrorObject& error) {
    log().error("❌❌❌ [Test] Tympan proxy error: " + error.localizedDescription);
    if (auto connection = weak.lock()) connection->ensureConnection(false);
    return true;
  };
  try {
    log().info("✅✅✅ [Test] Tympan proxy created successfully");
    std::optional<Data> status;
    try {
      status = co_await connection_->callStatus(std::move(onDeliveryError));
    } catch (const RemoteError& e) {
      log().error("❌ [Test] Tympan.getStatus() FAILED", e);
      throw;
    }
    if (!status) {
      log().error("❌ [Test] Tympan returned nil data");
      throw SharedError::xpcServiceUnavailable("Tympan returned nil data");
    }
    log().info("✅✅✅ [Test] getStatus() SUCCESS - service is running!");
  } catch (...) {
    log().error("❌ [Test] Tympan connection test FAILED - service may not be running", std::current_exception());
  }
}

}  // namespace parlix
