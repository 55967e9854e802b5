// Recognition of one audio chunk: the session and coordinator gates, start-up buffering,
// the stream's configuration and bootstrap, the three paths, the last chunk's finalize,
// and the reply.
#include <algorithm>

#include <fmt/format.h>

#include "Platform/Speech/SpeechLocale.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Stream/ASRResultDeduplicator.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Apple/PCMBufferConversion.h"
#include "Tympan/Service/EngineListText.h"
#include "Tympan/Service/SessionControlPlaneConfigStore.h"
#include "Tympan/Service/TaskGroup.h"
#include "Tympan/Service/Tympan.h"

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

constexpr double kMinimumBudgetSeconds = 0.05;
constexpr std::chrono::seconds kBackgroundEndDelay{1};

// A reply decided before any engine was asked: no failure line, no last-chunk clean-up.
struct EarlyReply {
  SharedError error;
};

struct FinalizeReport {
  EngineType engine;
  std::vector<RecognitionResult> results;
  std::exception_ptr error;
};

bool allZero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

std::vector<AsrResult> toAsrResults(const std::vector<RecognitionResult>& results) {
  std::vector<AsrResult> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back(r.toAsrResult());
  return out;
}

awaitable<void> endSessionInBackground(std::shared_ptr<EngineCoordinator> coordinator, std::string streamId,
                                       std::chrono::steady_clock::duration delay, std::string pathName) {
  if (delay > std::chrono::steady_clock::duration::zero()) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, delay);
    try {
      co_await timer.async_wait(use_awaitable);
    } catch (...) {
    }
  }
  const std::string id8 = EngineCoordinator::shortId(streamId);
  std::exception_ptr failure;
  try {
    co_await coordinator->endSession(streamId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (pathName == "speechAnalyzer") {
    if (!failure) log().info(fmt::format("✅ Background cleanup (speechAnalyzer): session ended for {}", id8));
  } else if (!failure) {
    log().info(fmt::format("✅ Background cleanup (multi-engine): session ended for {}", id8));
  } else {
    log().error(fmt::format("❌ Background cleanup failed (multi-engine) for {}", id8), failure);
  }
}

}  // namespace

struct Tympan::Chunk {
  RecognizeCall call;
  std::string id8;
  bool trace = false;
  std::optional<EngineType> hint;
  SessionLifecycle::State observed = SessionLifecycle::State::created;
  std::shared_ptr<SessionLifecycle> lifecycle;
  std::shared_ptr<EngineCoordinator> coordinator;
  SessionControlPlaneConfig config;
  // An empty last chunk: nothing to recognise, but the stream's engines still finalize.
  bool emptyLast = false;

  double budgetSeconds() const {
    return std::max(static_cast<double>(call.remainingMs) / 1000.0, kMinimumBudgetSeconds);
  }
};

void Tympan::recognize(RecognizeCall call, DataDone done) {
  markActivity();
  auto chunk = std::make_shared<Chunk>();
  chunk->id8 = EngineCoordinator::shortId(call.streamId);
  chunk->trace = call.last || AppLogger::sample("asr.recognize.trace." + chunk->id8, 50);
  chunk->call = std::move(call);
  // Queued here, on the calling thread, so the stream's chunks keep their arrival order.
  const std::string streamId = chunk->call.streamId;
  chunkQueue_.enqueue(streamId, [self = shared_from_this(), chunk, done = std::move(done)] {
    return self->runRecognize(chunk, done);
  });
}

awaitable<void> Tympan::runRecognize(std::shared_ptr<Chunk> chunk, DataDone done) {
  std::string data;
  std::exception_ptr error;
  try {
    data = co_await recognizeChunk(chunk);
  } catch (...) {
    error = std::current_exception();
  }
  try {
    done(error, std::move(data));
  } catch (...) {
  }
}

awaitable<std::string> Tympan::recognizeChunk(std::shared_ptr<Chunk> chunk) {
  const RecognizeCall& call = chunk->call;
  const std::string& id8 = chunk->id8;
  chunk->lifecycle = sessionLifecycleStore_.lifecycle(call.streamId);
  auto& lifecycle = chunk->lifecycle;

  SessionLifecycle::State state = co_await lifecycle->state();
  if (state == SessionLifecycle::State::failed) {
    log().error("❌ [SESSION] Session failed for " + id8);
    throw SharedError::xpcServiceUnavailable("Session initialization failed");
  }
  if (state == SessionLifecycle::State::starting && !call.pcmData.empty()) {
    if (!co_await lifecycle->bufferAudio(call.pcmData, call.sampleRate)) {
      // Refused because the start ended meanwhile: the chunk goes on with the new state.
      state = co_await lifecycle->state();
      if (state == SessionLifecycle::State::starting) {
        log().warning("⚠️ [BUFFER] Buffer full or not in starting state, skipping: " + id8);
        co_return "[]";
      }
      if (state == SessionLifecycle::State::failed) {
        log().error("❌ [SESSION] Session failed for " + id8);
        throw SharedError::xpcServiceUnavailable("Session initialization failed");
      }
    } else {
      co_await lifecycle->waitForReady();
      state = co_await lifecycle->state();
      if (state == SessionLifecycle::State::failed) {
        log().error("❌ [BUFFER] Session failed during wait for " + id8);
        throw SharedError::xpcServiceUnavailable("Session failed");
      }
      log().info("✅ [BUFFER] Session ready, processing buffered audio: " + id8);
    }
  }
  chunk->observed = state;

  const auto waitStarted = std::chrono::steady_clock::now();
  chunk->coordinator = co_await readyCoordinator();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStarted).count();
  if (waited > 0.1) log().info(fmt::format("⏳ [WAIT] EngineCoordinator ready after {:.2f}s for {}", waited, id8));
  if (!chunk->coordinator) {
    log().error("❌ [FATAL] EngineCoordinator still nil after wait for " + id8);
    throw SharedError::xpcServiceUnavailable("ASR engine not ready");
  }
  if (call.pcmData.empty()) {
    if (!call.last) co_return "[]";
    // A stream that never started has nothing to finalize.
    if (chunk->observed == SessionLifecycle::State::created) {
      cleanUpAfterLastChunk(call.streamId);
      co_return "[]";
    }
    chunk->emptyLast = true;
  }

  std::exception_ptr failure;
  std::optional<SharedError> early;
  std::string data;
  try {
    std::vector<AsrResult> results = co_await recognizeOnPath(chunk);
    data = finishChunk(*chunk, std::move(results));
  } catch (const EarlyReply& reply) {
    early = reply.error;
  } catch (...) {
    failure = std::current_exception();
  }
  if (early) throw *early;
  if (failure) {
    log().error("❌ [DIAG] Recognition FAILED for " + id8, failure);
    if (call.last) cleanUpAfterLastChunk(call.streamId);
    std::rethrow_exception(failure);
  }
  co_return data;
}

awaitable<std::vector<AsrResult>> Tympan::recognizeOnPath(std::shared_ptr<Chunk> chunk) {
  const RecognizeCall& call = chunk->call;
  const std::string& id8 = chunk->id8;
  if (!chunk->emptyLast) validatePCMData(call.pcmData, call.sampleRate, 1);
  chunk->hint = EngineTypes::resolveIdentifier(call.engineHint ? std::optional<std::string_view>(*call.engineHint)
                                                               : std::nullopt);

  auto& lifecycle = chunk->lifecycle;
  const std::optional<SessionControlPlaneConfig> installed = co_await lifecycle->sessionConfig();
  const SessionControlPlaneConfig resolved =
      installed ? *installed
                : SessionControlPlaneConfig::make(call.selectedEngines, call.strategy, call.language,
                                                  call.engineConfigsData, call.asrAdvancedConfigData);
  if (chunk->hint == EngineType::appleSpeech) {
    if (installed) {
      chunk->config = resolved;
    } else {
      // g++ 12 mishandles a co_await inside a conditional expression: keep them apart.
      auto inForce = co_await lifecycle->installSessionConfig(resolved);
      chunk->config = std::move(inForce);
    }
  } else if (chunk->observed == SessionLifecycle::State::created) {
    // No session start has begun for this stream: the chunk starts the engines itself.
    if (!co_await lifecycle->beginStarting(false)) {
      co_await lifecycle->waitForReady();
      if (co_await lifecycle->state() == SessionLifecycle::State::failed) {
        log().error("❌ [SESSION] Session failed while waiting bootstrap for " + id8);
        throw EarlyReply{SharedError::xpcServiceUnavailable("Session bootstrap failed")};
      }
      const auto nowInstalled = co_await lifecycle->sessionConfig();
      chunk->config = nowInstalled ? *nowInstalled : resolved;
    } else {
      const SessionControlPlaneConfig canonical = co_await lifecycle->installSessionConfig(resolved);
      std::exception_ptr startFailure;
      try {
        co_await chunk->coordinator->startSession(call.streamId, call.sampleRate, 1, canonical.globalConfig,
                                                  canonical.advancedConfig, canonical.engineConfigs,
                                                  canonical.requestedEngines);
      } catch (...) {
        startFailure = std::current_exception();
      }
      if (startFailure) {
        co_await lifecycle->markFailed();
        log().error("❌ [DIAG] startSession failed for " + id8, startFailure);
        std::rethrow_exception(startFailure);
      }
      co_await lifecycle->markReady();  // buffered copies only admitted their chunks
      streamTracker_.markStarted(call.streamId);
      chunk->config = canonical;
    }
  } else {
    chunk->config = resolved;
  }

  if (chunk->hint == EngineType::speechAnalyzer) co_return co_await speechAnalyzerPath(chunk);
  if (chunk->hint == EngineType::appleSpeech) co_return co_await platformRecognizerPath(chunk);
  co_return co_await multiEnginePath(chunk);
}

awaitable<std::vector<AsrResult>> Tympan::platformRecognizerPath(std::shared_ptr<Chunk> chunk) {
  const RecognizeCall& call = chunk->call;
  log().warning(fmt::format("⚠️ [DIAG] Using SINGLE-ENGINE AppleSpeech for {} (hint={})", chunk->id8,
                            call.engineHint.value_or("nil")));
  std::optional<AppleSpeechAdvancedOptions> options;
  if (chunk->config.advancedConfig) {
    options = GlobalASRConfig::from(chunk->config.advancedConfig, chunk->config.globalConfig.primaryLanguage,
                                    EngineType::appleSpeech)
                  .appleSpeechAdvanced;
  }
  if (chunk->trace) {
    const std::size_t strings = options && options->contextualStrings ? options->contextualStrings->size() : 0;
    log().info(fmt::format("📌 [DIAG] AppleSpeech bypass contextualStrings={} for {}", strings, chunk->id8));
  }
  const std::string language =
      call.language ? std::string(UnicodeText::trimmingWhitespaceAndNewlines(*call.language)) : std::string();
  const std::string locale = language.empty() ? platform::SpeechLocale::currentIdentifier() : language;

  std::vector<AsrResult> results =
      co_await appleSpeechEngine_->recognize(call.streamId, call.pcmData, call.last, locale, options);
  if (call.last) {
    const auto finals = co_await appleSpeechEngine_->finalizeSession(call.streamId);
    for (const auto& r : finals) results.push_back(r.toAsrResult());
  }
  co_return results;
}

awaitable<std::vector<AsrResult>> Tympan::speechAnalyzerPath(std::shared_ptr<Chunk> chunk) {
  const RecognizeCall& call = chunk->call;
  auto coordinator = chunk->coordinator;
  if (!co_await coordinator->isEngineEnabled(EngineType::speechAnalyzer)) {
    throw SharedError::asrEngineUnavailable("SpeechAnalyzer unavailable on this system");
  }
  log().info("🚀 [DIAG] Using SINGLE-ENGINE SpeechAnalyzer for " + chunk->id8);
  const double budget = chunk->budgetSeconds();
  std::vector<AsrResult> results;
  std::exception_ptr failure;
  try {
    if (!chunk->emptyLast) {
      std::vector<RecognitionResult> recognized;
      if (budget > kMinimumBudgetSeconds) {
        recognized = co_await withTimeout(budget, coordinator->processAudio(EngineType::speechAnalyzer, call.streamId,
                                                                            call.pcmData));
      } else {
        recognized = co_await coordinator->processAudio(EngineType::speechAnalyzer, call.streamId, call.pcmData);
      }
      results = toAsrResults(recognized);
    }
    if (call.last) {
      const auto finals = co_await coordinator->finalize(call.streamId, EngineType::speechAnalyzer, budget);
      for (const auto& r : finals) results.push_back(r.toAsrResult());
      asio::co_spawn(executor_,
                     endSessionInBackground(coordinator, call.streamId, std::chrono::steady_clock::duration::zero(),
                                            "speechAnalyzer"),
                     asio::detached);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().error("❌ SpeechAnalyzer recognize failed for " + chunk->id8, failure);
    std::rethrow_exception(failure);
  }
  co_return results;
}

awaitable<std::vector<AsrResult>> Tympan::multiEnginePath(std::shared_ptr<Chunk> chunk) {
  const RecognizeCall& call = chunk->call;
  auto coordinator = chunk->coordinator;
  const SessionControlPlaneConfig& config = chunk->config;
  std::set<EngineType> requested;
  if (config.requestedEngines) requested.insert(config.requestedEngines->begin(), config.requestedEngines->end());
  const double budget = chunk->budgetSeconds();

  const std::set<EngineType> qwenOnly{EngineType::qwenASRSwiftStreaming};
  // The local streaming engine needs no push of the trailing silence before it finalizes.
  const bool finalSilence = call.last && !call.pcmData.empty() &&
                            (requested == qwenOnly || (requested.empty() && chunk->hint == EngineType::qwenASRSwiftStreaming)) &&
                            allZero(call.pcmData);
  AggregatedResults aggregated;
  if (finalSilence) {
    aggregated.participatingEngines = requested.empty() ? qwenOnly : requested;
  } else if (chunk->emptyLast) {
    if (requested.empty()) {
      const auto active = co_await coordinator->activeEngineTypes(call.streamId);
      aggregated.participatingEngines = active.value_or(std::set<EngineType>{});
    } else {
      aggregated.participatingEngines = requested;
    }
  } else if (budget > kMinimumBudgetSeconds) {
    auto recognized = co_await withTimeout(budget, coordinator->recognizeInParallel(call.streamId, call.pcmData,
                                                                                    config.requestedEngines,
                                                                                    config.strategyOverride));
    aggregated = std::move(recognized);
  } else {
    auto recognized = co_await coordinator->recognizeInParallel(call.streamId, call.pcmData, config.requestedEngines,
                                                                config.strategyOverride);
    aggregated = std::move(recognized);
  }

  std::vector<AsrResult> results;
  if (aggregated.primaryResult) results.push_back(aggregated.primaryResult->toAsrResult());
  for (const auto& [engine, list] : aggregated.resultsByEngine) {
    for (const auto& result : list) {
      if (aggregated.primaryResult && result.id == aggregated.primaryResult->id) continue;
      results.push_back(result.toAsrResult());
    }
  }

  if (call.last) {
    log().info(fmt::format("🏁🏁🏁 [ASR] finalize ENTERED: streamId={}, engines={}", chunk->id8,
                           joinedEngineText(std::vector<EngineType>(requested.begin(), requested.end()), ",")));
    const std::set<EngineType> toFinalize = requested.empty() ? aggregated.participatingEngines : requested;
    const auto finals = co_await finalizeEngines(toFinalize, chunk);
    for (const auto& r : finals) results.push_back(r.toAsrResult());
    log().info(fmt::format("🏁🏁🏁 [ASR] finalize COMPLETED: streamId={}, results={}", chunk->id8, results.size()));
    asio::co_spawn(executor_, endSessionInBackground(coordinator, call.streamId, kBackgroundEndDelay, "multiEngine"),
                   asio::detached);
  }
  co_return results;
}

awaitable<std::vector<RecognitionResult>> Tympan::finalizeEngines(std::set<EngineType> engines,
                                                                  std::shared_ptr<Chunk> chunk) {
  std::vector<EngineType> ordered(engines.begin(), engines.end());
  std::sort(ordered.begin(), ordered.end(),
            [](EngineType a, EngineType b) { return EngineTypes::rawValue(a) < EngineTypes::rawValue(b); });
  auto finalizeOne = [](std::shared_ptr<EngineCoordinator> coordinator, std::string streamId, EngineType engine,
                        double budget) -> awaitable<FinalizeReport> {
    FinalizeReport report{engine, {}, nullptr};
    try {
      auto results = co_await coordinator->finalize(streamId, engine, budget);
      report.results = std::move(results);
    } catch (...) {
      report.error = std::current_exception();
    }
    co_return report;
  };
  TaskGroup<FinalizeReport> group(executor_, ordered.size());
  for (EngineType engine : ordered) {
    group.spawn(finalizeOne(chunk->coordinator, chunk->call.streamId, engine, chunk->budgetSeconds()));
  }
  std::map<EngineType, std::vector<RecognitionResult>> byEngine;
  std::exception_ptr firstError;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    FinalizeReport report = co_await group.next();
    byEngine[report.engine] = std::move(report.results);
    if (report.error && !firstError) firstError = report.error;
  }
  std::vector<RecognitionResult> all;
  for (EngineType engine : ordered) {
    auto& list = byEngine[engine];
    all.insert(all.end(), list.begin(), list.end());
  }
  if (all.empty() && firstError) std::rethrow_exception(firstError);
  co_return all;
}

std::string Tympan::finishChunk(const Chunk& chunk, std::vector<AsrResult> results) {
  const std::size_t before = results.size();
  std::vector<AsrResult> unique = ASRResultDeduplicator::deduplicate(results);
  if (unique.size() != before) {
    log().notice(fmt::format("🧹 [ASR] deduplicated results: streamId={}, before={}, after={}", chunk.id8, before,
                             unique.size()));
  }
  std::string data = CodableHelpers::encode(unique);
  // Cleared before the reply leaves, so a new start of the same id never meets old records.
  if (chunk.call.last) cleanUpAfterLastChunk(chunk.call.streamId);
  return data;
}

void Tympan::cleanUpAfterLastChunk(const std::string& streamId) {
  streamTracker_.markEnded(streamId);
  sessionLifecycleStore_.remove(streamId);
  SessionControlPlaneConfigStore::remove(streamId);
}

}  // namespace parlix
