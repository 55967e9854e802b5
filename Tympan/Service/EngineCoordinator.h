// The one owner of every recognition engine inside the speech service: registry and
// loading, session starts, parallel recognition with first-result races, session ends,
// finalize routing and local runtime residency.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/ASR/AggregationStrategy.h"
#include "Shared/ASR/EngineStreamConfig.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/ASR/GlobalASRConfig.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Health/EngineHealthMonitor.h"
#include "Shared/Wire/AggregatedResults.h"
#include "Shared/Wire/RecognitionResult.h"
#include "Tympan/Core/SpeechRecognitionEngine.h"
#include "Tympan/Core/WrappedStreamingEngine.h"
#include "Tympan/Service/EngineRegistry.h"

namespace parlix {

// Owned by the speech service object for the life of the process (held through
// shared_ptr by every task it starts). Lives on its queue; public methods: any thread.
// Re-entrant at every suspension: while one call awaits an engine, calls for other (or
// the same) streams run, which is why stream identities and active sets are checked
// again after each await. Engines are created lazily, at a session start or a preload;
// the registry holds at most one engine per type.
class EngineCoordinator : public std::enable_shared_from_this<EngineCoordinator> {
 public:
  using FirstResultHandler = std::function<void(const RecognitionResult&)>;
  using ResultCallback = SpeechRecognitionEngine::ResultCallback;
  using EngineConfigs = std::map<EngineType, EngineStreamConfig>;

  // Creates the coordinator with an empty registry and logs the start-up banner.
  static awaitable<std::shared_ptr<EngineCoordinator>> create(asio::any_io_executor executor,
                                                              AggregationStrategy aggregationStrategy,
                                                              EngineRegistry registry);

  // --- registry -------------------------------------------------------------------
  // The table's types that can run here, ascending by priority (stable).
  awaitable<std::vector<EngineType>> availableEngineTypes();
  // A new engine from the type's row; asrEngineUnavailable "Engine not registered: <raw>"
  // without one, else whatever the builder throws.
  awaitable<std::shared_ptr<SpeechRecognitionEngine>> makeEngine(EngineType engine);
  // Creates, probes and registers the available types not loaded yet that `requested`
  // allows (nullopt: all). Never throws.
  awaitable<void> loadEngines(std::optional<std::set<EngineType>> requested);
  // The selected types when the list is present and not empty, else the configured
  // types when the map is, else nullopt.
  static std::optional<std::set<EngineType>> requestedEngineTypes(const std::optional<std::vector<EngineType>>& selected,
                                                                  const std::optional<EngineConfigs>& configs);
  awaitable<void> setOnFirstResult(FirstResultHandler handler);
  // Hands the callback to every loaded engine; engines loaded later get it at their
  // session start.
  awaitable<void> setResultCallback(ResultCallback callback);

  // --- session start -----------------------------------------------------------------
  // Starts the stream's session on the selected engines, else on the configured ones,
  // else on every loaded engine. Succeeds when at least one engine started. Throws
  // asrEngineUnavailable (nothing chosen, or every engine failed), the single failing
  // engine's SharedError, or operationCancelled when the stream was ended meanwhile.
  awaitable<void> startSession(std::string streamId, int64_t sampleRate, int64_t channels,
                               std::optional<GlobalASRConfig> globalConfig,
                               std::optional<ASRAdvancedConfig> advancedConfig,
                               std::optional<EngineConfigs> engineConfigs,
                               std::optional<std::vector<EngineType>> selectedEngines);

  // --- chunk routing -----------------------------------------------------------------
  // Feeds the chunk to every allowed, circuit-closed, active engine of the stream at the
  // same time, isolates engines that fail, makes the first non-empty result win the
  // race, and aggregates. engines: nullopt or empty means all loaded engines; strategy:
  // nullopt means the coordinator's own.
  awaitable<AggregatedResults> recognizeInParallel(std::string streamId, std::vector<uint8_t> pcmData,
                                                   std::optional<std::vector<EngineType>> engines,
                                                   std::optional<AggregationStrategy> strategy);

  // --- session end ---------------------------------------------------------------------
  // Both complete without error in every case.
  awaitable<void> endSession(std::string streamId);
  awaitable<void> cancelSession(std::string streamId);
  // Unloads local model engines that no stream uses, while residency is off and no
  // start is in flight.
  awaitable<void> releaseUnusedLocalRuntimesIfIdle();
  // Frees the runtime of every wrapped engine; the registry stays.
  awaitable<void> shutdownAllRuntimes();
  awaitable<bool> hasActiveStreams();

  // --- finalize routing ----------------------------------------------------------------
  // The engine's final results, each stamped with "swift_coord_finalize_operation_ms".
  // timeoutSeconds: nullopt takes the engine's default; a given value is capped per
  // engine and never below 0.05. Throws only errors shouldPropagateFinalizeError selects.
  awaitable<std::vector<RecognitionResult>> finalize(std::string streamId, EngineType engine,
                                                     std::optional<double> timeoutSeconds);
  // Asks one active engine of the stream to flush now; the engine's error propagates.
  awaitable<void> sendFinalize(std::string streamId, EngineType engine);
  // One chunk to one named engine. Throws asrEngineUnavailable "Engine not loaded: <raw>"
  // or streamNotFound (the stream did not start it).
  awaitable<std::vector<RecognitionResult>> processAudio(EngineType engine, std::string streamId,
                                                         std::vector<uint8_t> pcmData);
  awaitable<void> resetEngineHealth(EngineType engine);
  awaitable<bool> isEngineEnabled(EngineType engine);
  // True when a finalize failure must reach the caller (model, quota, auth, rate limit).
  static bool shouldPropagateFinalizeError(std::exception_ptr error);

  // --- preload -------------------------------------------------------------------------
  // selection nullopt: the available local engines of the production tier; a selection
  // without a local engine switches residency off and releases idle local runtimes
  // instead. Never fails; skipped while a stream starts or has active engines.
  awaitable<void> preloadLocalEngines(std::optional<std::set<EngineType>> selection);

  // --- state for the host's log lines and for tests ------------------------------------
  awaitable<std::set<EngineType>> enabledEngineTypes();
  awaitable<std::size_t> engineCount();
  // The stream's active set; nullopt when the stream has none.
  awaitable<std::optional<std::set<EngineType>>> activeEngineTypes(std::string streamId);
  AggregationStrategy aggregationStrategy() const { return aggregationStrategy_; }

  // Stream ids in log lines: the first 8 characters.
  static std::string shortId(const std::string& streamId);

 private:
  struct StreamOwner {
    Uuid identity;
    bool received = false;
  };
  using EnginePtr = std::shared_ptr<SpeechRecognitionEngine>;
  using WrapperSnapshot = std::vector<std::pair<std::shared_ptr<WrappedStreamingEngine>, std::optional<Uuid>>>;

  EngineCoordinator(asio::any_io_executor executor, AggregationStrategy aggregationStrategy, EngineRegistry registry);

  // On queue.
  awaitable<void> logInitBanner();
  awaitable<void> doLoadEngines(std::optional<std::set<EngineType>> requested);
  std::vector<EnginePtr> enginesToStart(const std::optional<std::vector<EngineType>>& selected,
                                        const std::optional<EngineConfigs>& configs);
  awaitable<void> doStartSession(std::string streamId, int64_t sampleRate, int64_t channels,
                                 std::optional<GlobalASRConfig> globalConfig,
                                 std::optional<ASRAdvancedConfig> advancedConfig,
                                 std::optional<EngineConfigs> engineConfigs,
                                 std::optional<std::vector<EngineType>> selectedEngines);
  awaitable<void> handleStartTerminateRace(const std::string& streamId, const Uuid& identity);
  void finishStart(const std::string& streamId);
  awaitable<AggregatedResults> doRecognizeInParallel(std::string streamId, std::vector<uint8_t> pcmData,
                                                     std::optional<std::vector<EngineType>> engines,
                                                     std::optional<AggregationStrategy> strategy);
  awaitable<void> cancelOtherEngines(const std::string& streamId, EngineType keeping);
  awaitable<void> doEndSession(std::string streamId, bool cancel);
  void markTombstoneIfStartInFlight(const std::string& streamId, const char* operation);
  awaitable<WrapperSnapshot> wrapperSessionSnapshot(const std::string& streamId);
  awaitable<bool> releaseWrapperSessions(const std::string& streamId, const WrapperSnapshot& snapshot);
  awaitable<void> doReleaseUnusedLocalRuntimesIfIdle();
  awaitable<void> doShutdownAllRuntimes();
  awaitable<std::vector<RecognitionResult>> doFinalize(std::string streamId, EngineType engine,
                                                       std::optional<double> timeoutSeconds);
  awaitable<std::vector<RecognitionResult>> runFinalize(EngineType engine, std::shared_ptr<FinalizingEngine> handler,
                                                        std::string streamId, double timeoutSeconds);
  awaitable<void> doSendFinalize(std::string streamId, EngineType engine);
  awaitable<std::vector<RecognitionResult>> doProcessAudio(EngineType engine, std::string streamId,
                                                           std::vector<uint8_t> pcmData);
  awaitable<void> doResetEngineHealth(EngineType engine);
  awaitable<void> doPreloadLocalEngines(std::optional<std::set<EngineType>> selection);

  void clearStreamState(const std::string& streamId);
  void removeActiveEngine(EngineType engine, const std::string& streamId);
  std::optional<Uuid> streamIdentity(const std::string& streamId) const;
  EnginePtr engineOfType(EngineType engine) const;
  static std::vector<std::string> failureSummaries(const std::map<EngineType, std::exception_ptr>& errors);
  static SharedError allEnginesFailedError(const std::string& streamId,
                                           const std::map<EngineType, std::exception_ptr>& errors);

  SerialQueue queue_;
  const EngineRegistry registry_;

  std::vector<EnginePtr> engines_;
  std::set<EngineType> enabledEngineTypes_;
  std::map<std::string, std::set<EngineType>> activeEnginesPerStream_;
  std::map<EngineType, EngineStreamConfig> lastStreamConfigs_;
  FirstResultHandler onFirstResult_;
  std::map<std::string, StreamOwner> firstResultReceived_;
  std::map<std::string, int> startsInFlight_;
  std::set<std::string> terminatedDuringStart_;
  bool releaseLocalRuntimesWhenIdle_ = false;
  const AggregationStrategy aggregationStrategy_;
  const std::shared_ptr<EngineHealthMonitor> healthMonitor_;
  std::optional<ResultCallback> resultCallback_;
};

}  // namespace parlix
