// The speech service's one exported object: session starts, recognition of audio chunks,
// maintenance requests, client counting with the delayed runtime shutdown, and the idle
// exit. The IPC layer's protocol object forwards every call here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Protocols/TympanProtocol.h"
#include "Shared/Wire/RecognitionResult.h"
#include "Tympan/Apple/AppleSpeechEngine.h"
#include "Tympan/Service/CoordinatorReadyState.h"
#include "Tympan/Service/EngineCoordinator.h"
#include "Tympan/Service/EngineRegistry.h"
#include "Tympan/Service/InFlightStartSessionCounter.h"
#include "Tympan/Service/SessionLifecycleStore.h"
#include "Tympan/Service/StreamChunkQueue.h"
#include "Tympan/Service/StreamOwners.h"
#include "Tympan/Service/StreamTracker.h"

namespace parlix {

// Timings of the service; the defaults are the product's. Test builds of the executable
// shorten them through their test-only settings.
struct TympanOptions {
  std::chrono::steady_clock::duration idleTickInterval = std::chrono::seconds(10);
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration runtimeShutdownGrace = std::chrono::seconds(10);
  // How long a request waits for the engine coordinator before it answers
  // service-unavailable.
  std::chrono::steady_clock::duration coordinatorReadyWait = CoordinatorReadyState::defaultWait;
  // Delays the coordinator's creation (tests of the start-up wait only).
  std::chrono::steady_clock::duration coordinatorCreationDelay = std::chrono::seconds(0);
  std::chrono::steady_clock::duration sessionReadyTimeout = SessionLifecycle::defaultReadyTimeout;
  double staleAppleSessionSeconds = 300;
  // A client that went away has this long to reconnect and go on with its streams.
  std::chrono::steady_clock::duration abandonedStreamGrace = std::chrono::seconds(5);
  // Called once when the idle check decides to exit, after the exit line is logged and the
  // logs are flushed: the process stops its loops and returns from main.
  std::function<void()> onIdleExit;
};

// The arguments of one recognition call, as they arrive.
struct RecognizeCall {
  std::string streamId{};
  std::vector<uint8_t> pcmData{};  // 16-bit PCM, one channel
  int64_t sampleRate = 16000;
  std::optional<std::string> engineHint{};
  std::optional<std::vector<std::string>> selectedEngines{};
  std::optional<std::string> strategy{};
  bool aiEnhancement = false;  // accepted, not used
  std::optional<std::string> language{};
  std::optional<std::string> engineConfigsData{};      // JSON: engine identifier → EngineStreamConfig
  std::optional<std::string> asrAdvancedConfigData{};  // JSON: ASRAdvancedConfig
  bool last = false;
  int64_t remainingMs = 0;  // the last chunk's finalize budget
};

struct StartSessionCall {
  std::string streamId{};
  int64_t sampleRate = 16000;
  std::optional<std::string> engineHint{};  // accepted, not used
  std::optional<std::vector<std::string>> selectedEngines{};
  std::optional<std::string> strategy{};
  std::optional<std::string> language{};
  std::optional<std::string> engineConfigsData{};
  std::optional<std::string> asrAdvancedConfigData{};
};

// Shared by every connection of both listeners, which call its TympanProtocol methods;
// lives for the process (held through shared_ptr by every task it starts). Every
// operation does its entry steps on the calling thread (activity mark, queueing) and
// answers its completion exactly once from a task, with the error (any thrown error,
// replied in the one error-object form of SharedError) or the result. Recognition calls
// of one stream run one after another in arrival order; different streams run in
// parallel. Any thread.
class Tympan : public TympanProtocol, public std::enable_shared_from_this<Tympan> {
 public:
  using Done = std::function<void(std::exception_ptr error)>;
  using DataDone = std::function<void(std::exception_ptr error, std::string data)>;

  static std::shared_ptr<Tympan> make(asio::any_io_executor executor, EngineRegistry registry,
                                      std::shared_ptr<AppleSpeechEngine> appleSpeechEngine, TympanOptions options = {});
  // Starts the coordinator's creation and the idle timer. Once.
  void start();

  // data: the JSON array of AsrResult.
  void recognize(RecognizeCall call, DataDone done);
  void startSession(StartSessionCall call, Done done);
  void cancelRecognition(std::string streamId, Done done);
  // Answers zero bytes (present, not absent) and postpones the idle exit.
  void getStatus(DataDone done);
  void resetEngineHealth(std::string engineRaw, Done done);
  // engines nullopt: the default (production) local engines.
  void preloadLocalEngines(std::optional<std::vector<std::string>> engines, Done done);
  // keysJson: a JSON object of key name to API key; replaces the whole process-wide map.
  void setApiKeys(std::string keysJson, Done done);
  void sendFinalize(std::string streamId, std::string engineRaw, Done done);

  // TympanProtocol: argument conversion and the replies; the work is the methods above.
  void recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t sampleRate,
                             std::optional<std::string> engineHint,
                             std::optional<std::vector<std::string>> selectedEngines,
                             std::optional<std::string> strategy, bool aiEnhancement, std::optional<std::string> language,
                             std::optional<Data> engineConfigsData, std::optional<Data> asrAdvancedConfigData,
                             bool last, std::int64_t remainingMs, Reply<std::optional<Data>> reply) override;
  void cancelRecognition(std::string streamId, Reply<> reply) override;
  void getStatusWithReply(Reply<std::optional<Data>> reply) override;
  // Synchronous: the anonymous listener's endpoint from TympanEndpointHolder.
  void getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) override;
  void resetEngineHealth(std::string engineRaw, Reply<> reply) override;
  void preloadLocalEnginesWithReply(Reply<> reply) override;
  void preloadLocalEngines(std::vector<std::string> engines, Reply<> reply) override;
  void setApiKeys(Data keys, Reply<> reply) override;
  void startSessionWithStreamId(std::string streamId, std::int64_t sampleRate, std::optional<std::string> engineHint,
                                std::optional<std::vector<std::string>> selectedEngines,
                                std::optional<std::string> strategy, std::optional<std::string> language,
                                std::optional<Data> engineConfigsData, std::optional<Data> asrAdvancedConfigData,
                                Reply<> reply) override;
  void sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) override;

  void markActivity();
  // Client counting, called by the listeners for every accepted and every ended connection.
  void clientConnected();
  void clientDisconnected(const std::string& reason);
  // The client connection with this id (platform::Connection::id()) went away: the
  // streams it still owns once TympanOptions::abandonedStreamGrace is over are cancelled.
  void connectionEnded(std::uint64_t connectionId);

  // State, for the entry point's log lines and for tests.
  std::shared_ptr<EngineCoordinator> engineCoordinator() const { return std::atomic_load(&engineCoordinator_); }
  int64_t activeClientConnections() const;
  bool isStreamTracked(const std::string& streamId) const { return streamTracker_.contains(streamId); }
  bool hasLifecycle(const std::string& streamId) const { return sessionLifecycleStore_.contains(streamId); }
  int64_t inFlightStartSessions() const { return inFlightStartSessions_.count(); }

 private:
  struct Chunk;  // one recognition call in flight

  Tympan(asio::any_io_executor executor, EngineRegistry registry, std::shared_ptr<AppleSpeechEngine> appleSpeechEngine,
         TympanOptions options);

  awaitable<void> createCoordinator(EngineRegistry registry);
  awaitable<void> idleLoop();
  awaitable<void> idleCheck();
  awaitable<void> runtimeShutdown();

  awaitable<void> runRecognize(std::shared_ptr<Chunk> chunk, DataDone done);
  awaitable<std::string> recognizeChunk(std::shared_ptr<Chunk> chunk);
  awaitable<std::vector<AsrResult>> recognizeOnPath(std::shared_ptr<Chunk> chunk);
  awaitable<std::vector<AsrResult>> platformRecognizerPath(std::shared_ptr<Chunk> chunk);
  awaitable<std::vector<AsrResult>> speechAnalyzerPath(std::shared_ptr<Chunk> chunk);
  awaitable<std::vector<AsrResult>> multiEnginePath(std::shared_ptr<Chunk> chunk);
  awaitable<std::vector<RecognitionResult>> finalizeEngines(std::set<EngineType> engines, std::shared_ptr<Chunk> chunk);
  std::string finishChunk(const Chunk& chunk, std::vector<AsrResult> results);
  void cleanUpAfterLastChunk(const std::string& streamId);

  awaitable<void> doStartSession(StartSessionCall call);
  awaitable<void> doCancelRecognition(std::string streamId);
  awaitable<void> doResetEngineHealth(std::string engineRaw);
  awaitable<void> doPreloadLocalEngines(std::optional<std::vector<std::string>> engines);
  awaitable<void> doSetApiKeys(std::string keysJson);
  awaitable<void> doSendFinalize(std::string streamId, std::string engineRaw);
  // The coordinator once ready; nullptr when the bounded wait runs out first (callers
  // answer service-unavailable).
  awaitable<std::shared_ptr<EngineCoordinator>> readyCoordinator();

  void spawn(awaitable<void> work, Done done);

  const asio::any_io_executor executor_;
  const TympanOptions options_;
  std::optional<EngineRegistry> pendingRegistry_;  // handed to the coordinator by start()

  std::shared_ptr<EngineCoordinator> engineCoordinator_;  // set once, read with atomic_load
  StreamTracker streamTracker_;
  SessionLifecycleStore sessionLifecycleStore_;
  InFlightStartSessionCounter inFlightStartSessions_;
  const std::shared_ptr<AppleSpeechEngine> appleSpeechEngine_;
  CoordinatorReadyState readyState_;
  std::atomic<std::chrono::steady_clock::rep> lastActivityTime_;
  StreamChunkQueue chunkQueue_;

  StreamOwners streamOwners_;

  SerialQueue clientConnectionStateQueue_;
  int64_t activeClientConnections_ = 0;               // on clientConnectionStateQueue_
  bool runtimeShutdownScheduledForNoClients_ = false;  // on clientConnectionStateQueue_
  std::shared_ptr<ScheduledWork> runtimeShutdownTask_;  // on clientConnectionStateQueue_
  std::atomic<bool> exiting_{false};
};

}  // namespace parlix
