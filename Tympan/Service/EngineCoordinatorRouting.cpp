// One chunk to every engine of a stream at once: circuit-breaker skips, failure
// isolation, the first-result race and aggregation.
#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Stream/ResultAggregator.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Service/EngineCoordinator.h"
#include "Tympan/Service/EngineListText.h"
#include "Tympan/Service/TaskGroup.h"

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

struct ChunkReport {
  EngineType engine;
  std::vector<RecognitionResult> results;
  std::exception_ptr error;  // null on success
};

bool isStreamNotFound(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    return e.errorCase() == SharedError::Case::streamNotFound;
  } catch (...) {
    return false;
  }
}

}  // namespace

awaitable<AggregatedResults> EngineCoordinator::recognizeInParallel(std::string streamId, std::vector<uint8_t> pcmData,
                                                                    std::optional<std::vector<EngineType>> engines,
                                                                    std::optional<AggregationStrategy> strategy) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, self->doRecognizeInParallel(std::move(streamId), std::move(pcmData),
                                                                 std::move(engines), strategy));
}

awaitable<AggregatedResults> EngineCoordinator::doRecognizeInParallel(std::string streamId, std::vector<uint8_t> pcmData,
                                                                      std::optional<std::vector<EngineType>> requested,
                                                                      std::optional<AggregationStrategy> strategy) {
  const std::optional<Uuid> identityOnEntry = streamIdentity(streamId);
  std::map<EngineType, std::vector<RecognitionResult>> results;
  std::map<EngineType, std::exception_ptr> errors;
  bool firstResultSeen = false;

  std::vector<EnginePtr> candidates;
  if (requested && !requested->empty()) {
    for (const auto& engine : engines_) {
      if (std::find(requested->begin(), requested->end(), engine->engineType()) != requested->end()) {
        candidates.push_back(engine);
      }
    }
    if (candidates.empty()) {
      log().warning(fmt::format("⚠️ Requested engines {} not loaded; falling back to defaults", engineListText(*requested)));
      candidates = engines_;
    }
  } else {
    candidates = engines_;
  }

  // The breaker never empties a chunk's engine list.
  std::vector<EnginePtr> chosen;
  for (const auto& engine : candidates) {
    if (co_await healthMonitor_->shouldBypassEngine(engine->engineType())) {
      log().warning(fmt::format("⏸️ Circuit open, skip engine: {}", EngineTypes::rawValue(engine->engineType())));
      continue;
    }
    chosen.push_back(engine);
  }
  if (chosen.empty()) {
    log().warning("⚠️ All engines bypassed by circuit; using original list to avoid zero engines");
    chosen = candidates;
  }

  if (auto it = activeEnginesPerStream_.find(streamId); it != activeEnginesPerStream_.end()) {
    if (it->second.empty()) {
      throw SharedError::asrEngineUnavailable("No active ASR engines remain for stream " + streamId);
    }
    std::vector<EnginePtr> active;
    for (const auto& engine : chosen) {
      if (it->second.contains(engine->engineType())) active.push_back(engine);
    }
    if (active.empty()) {
      throw SharedError::asrEngineUnavailable("Requested ASR engines are no longer active for stream " + streamId);
    }
    chosen = std::move(active);
  }
  const AggregationStrategy effectiveStrategy = strategy.value_or(aggregationStrategy_);

  auto runOne = [](std::shared_ptr<EngineCoordinator> self, EnginePtr engine, std::string streamId,
                   std::vector<uint8_t> pcm) -> awaitable<ChunkReport> {
    const EngineType type = engine->engineType();
    const auto active = self->activeEnginesPerStream_.find(streamId);
    if (active == self->activeEnginesPerStream_.end() || !active->second.contains(type)) {
      co_return ChunkReport{type, {}, std::make_exception_ptr(SharedError::streamNotFound(streamId))};
    }
    // g++ 12 destroys the result of a co_await inside a braced initializer twice: keep
    // it in a named variable.
    ChunkReport report{type, {}, nullptr};
    try {
      auto results = co_await engine->processAudio(streamId, std::move(pcm));
      report.results = std::move(results);
    } catch (...) {
      report.error = std::current_exception();
    }
    co_return report;
  };
  TaskGroup<ChunkReport> group(queue_.executor(), chosen.size());
  for (const auto& engine : chosen) group.spawn(runOne(shared_from_this(), engine, streamId, pcmData));

  for (std::size_t i = 0; i < chosen.size(); ++i) {
    ChunkReport report = co_await group.next();
    // The stream was ended or restarted meanwhile: this chunk's output belongs to no one.
    if (streamIdentity(streamId) != identityOnEntry) continue;
    const auto active = activeEnginesPerStream_.find(streamId);
    if (active == activeEnginesPerStream_.end() || !active->second.contains(report.engine)) continue;
    const auto name = EngineTypes::displayName(report.engine);

    if (report.error) {
      errors[report.engine] = report.error;
      if (isStreamNotFound(report.error)) continue;
      log().error(fmt::format("Engine failed: {}", name), report.error);
      removeActiveEngine(report.engine, streamId);
      if (auto engine = engineOfType(report.engine)) {
        try {
          co_await engine->cancelSession(streamId);
        } catch (...) {
        }
      }
      log().warning(fmt::format("⚠️ [FAIL-ISOLATION] {} removed from active engines for {}", name, shortId(streamId)));
      continue;
    }

    results[report.engine] = report.results;
    auto owner = firstResultReceived_.find(streamId);
    const bool alreadyReceived = owner != firstResultReceived_.end() && owner->second.received;
    if (firstResultSeen || alreadyReceived) continue;
    const auto first = std::find_if(report.results.begin(), report.results.end(), [](const RecognitionResult& r) {
      return !UnicodeText::trimmingWhitespaceAndNewlines(r.text).empty();
    });
    if (first == report.results.end()) continue;
    if (owner != firstResultReceived_.end()) owner->second.received = true;
    firstResultSeen = true;
    if (onFirstResult_) onFirstResult_(*first);
    log().notice(fmt::format("🚀 First result from {}, cancelling other engines...", name));
    co_await cancelOtherEngines(streamId, report.engine);
  }

  if (!chosen.empty() && results.empty() && errors.size() == chosen.size()) {
    throw allEnginesFailedError(streamId, errors);
  }
  std::map<EngineType, std::string> errorTexts;
  for (const auto& [engine, error] : errors) errorTexts[engine] = describe(error);
  co_return ResultAggregator::aggregate(results, errorTexts, streamId, effectiveStrategy);
}

SharedError EngineCoordinator::allEnginesFailedError(const std::string& streamId,
                                                     const std::map<EngineType, std::exception_ptr>& errors) {
  if (errors.size() == 1) {
    try {
      std::rethrow_exception(errors.begin()->second);
    } catch (const SharedError& e) {
      return e;
    } catch (...) {
    }
  }
  std::vector<std::string> summaries = failureSummaries(errors);
  std::sort(summaries.begin(), summaries.end());
  return SharedError::asrEngineUnavailable(fmt::format("All active ASR engines failed for stream {}: {}",
                                                       shortId(streamId), fmt::join(summaries, "; ")));
}

awaitable<void> EngineCoordinator::cancelOtherEngines(const std::string& streamId, EngineType keeping) {
  std::vector<EnginePtr> losers;
  if (auto it = activeEnginesPerStream_.find(streamId); it != activeEnginesPerStream_.end()) {
    for (const auto& engine : engines_) {
      if (engine->engineType() != keeping && it->second.contains(engine->engineType())) losers.push_back(engine);
    }
  }
  if (losers.empty()) co_return;
  log().info(fmt::format("🛑 竞速取消: 取消 {} 个其他引擎，保留 {}", losers.size(), EngineTypes::displayName(keeping)));
  auto cancelOne = [](EnginePtr engine, std::string streamId) -> awaitable<bool> {
    try {
      co_await engine->cancelSession(streamId);
    } catch (...) {
    }
    co_return true;
  };
  TaskGroup<bool> group(queue_.executor(), losers.size());
  for (const auto& engine : losers) group.spawn(cancelOne(engine, streamId));
  for (std::size_t i = 0; i < losers.size(); ++i) co_await group.next();
  for (const auto& engine : losers) removeActiveEngine(engine->engineType(), streamId);
}

}  // namespace parlix
