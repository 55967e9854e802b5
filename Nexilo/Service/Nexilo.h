// Nexilo: the orchestrator's one exported object. It keeps a record per audio stream,
// forwards stream starts, audio chunks, finalize requests, cancels, health resets and
// warm-ups to the speech service Tympan, routes final texts by intent, and drops
// streams that have been silent for too long.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Nexilo/Service/ASRConnection.h"
#include "Nexilo/Service/NexiloLifecycle.h"
#include "Nexilo/Service/NexiloSettings.h"
#include "Nexilo/Service/StreamLanes.h"
#include "Nexilo/Service/StreamTable.h"
#include "Shared/AIEnhancement/IntentRouter.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Wire/RouteReq.h"

namespace parlix {

// One per process, shared by every client connection (the listener exports it) and
// owned through shared_ptr by the listener and by its own tasks. Protocol methods run
// on the connections' threads and return at once; work that waits runs in a task on
// `executor` and answers the reply exactly once. The chunks of one stream reach Tympan
// one at a time, in the order they arrived. Any thread.
class Nexilo final : public OrchestratorProtocol, public std::enable_shared_from_this<Nexilo> {
 public:

  struct Options {
    asio::any_io_executor executor;
    NexiloSettings settings;
    ASRConnection::Connect connect = ASRConnection::defaultConnect();
    // Runs once when the grace period ends with the process idle: flush and exit.
    std::function<void()> exitProcess;
    std::shared_ptr<IntentRouting> intentRouter;  // a DefaultIntentRouter when absent
  };

  // Creates the object, connects towards Tympan, schedules the start-up probe and the
  // stale-stream sweep.
  static std::shared_ptr<Nexilo> create(Options options);
  ~Nexilo() override;

  void startStream(Data request, Reply<> reply) override;
  void pushAudioRaw(std::string streamId, Data pcmData, bool last, std::int64_t remainingMs,
                    Reply<std::optional<Data>> reply) override;
  void stopStream(std::string streamId, Reply<> reply) override;
  void route(Data request, Reply<std::optional<Data>> reply) override;
  void pingWithReply(Reply<> reply) override;
  void testString(std::string text, Reply<> reply) override;
  void registerASREndpoint(ListenerEndpoint endpoint, Reply<> reply) override;
  void testData(Data data, Reply<std::int64_t> reply) override;
  void resetEngineHealth(std::string engineRaw, Reply<> reply) override;
  void sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) override;
  void warmupEnginesWithReply(Reply<> reply) override;
  void warmupEngines(std::optional<std::vector<std::string>> engines, Reply<> reply) override;

  // Stops the sweep and ends the connection to Tympan for good; returns once no link
  // thread works for us any more. The process calls it before it stops its executor.
  void shutdown();

  // Called by the listener, once per accepted connection and once when it ends.
  void clientConnected();
  void clientDisconnected(std::string reason);
  // The client connection with this id (platform::Connection::id()) went away: the
  // streams it still owns after a short grace are stopped, as if it had stopped them.
  void connectionEnded(std::uint64_t connectionId);

  // Drops every stream whose last audio lies further back than the session time-out,
  // after asking Tympan to cancel it. The sweep timer runs it; tests call it directly.
  awaitable<void> cleanupStaleSessions(SessionInfo::Clock::time_point now = SessionInfo::Clock::now());

  const StreamTable& sessions() const { return *sessions_; }
  ASRConnection& asrConnection() { return *connection_; }
  NexiloLifecycle& lifecycle() { return *lifecycle_; }

  // The action a route answer carries for an intent.
  static RouteResp::Action routeAction(const IntentType& intent);

 private:
  explicit Nexilo(Options options);
  void start();

  void spawn(awaitable<void> work, const char* where);
  void scheduleIdleCheck(const std::string& reason);
  awaitable<void> runStartStream(Data request, std::uint64_t owner, Reply<> reply);
  awaitable<void> startStreamTask(Data request, std::uint64_t owner);
  awaitable<void> runChunk(StreamLanes::Turn turn, ChunkRequest chunk, double budgetSeconds,
                           std::optional<std::int64_t> receivedAtMs, std::optional<SessionInfo> info,
                           Reply<std::optional<Data>> reply);
  // Starts the stream again in a Tympan that lost it and sends it every kept chunk, then
  // `current`; the reply holds the results of them all. Runs in the stream's turn.
  awaitable<ChunkReply> replayStream(std::string streamId, SessionInfo info, ChunkRequest current,
                                     std::optional<double> budget);
  static constexpr double kReplayChunkBudgetSeconds = 10.0;
  awaitable<void> runStopStream(std::string streamId, Reply<> reply);
  awaitable<void> cleanupSession(std::string streamId);
  awaitable<void> runRoute(std::string text, Reply<std::optional<Data>> reply);
  awaitable<void> runForward(std::string what, std::string subject, ASRConnection::VoidSend send, Reply<> reply);
  awaitable<void> runWarmup(std::optional<std::vector<std::string>> engines, Reply<> reply);
  awaitable<void> testTympanConnection();
  static awaitable<void> sweepLoop(std::weak_ptr<Nexilo> weak, std::shared_ptr<asio::steady_timer> timer,
                                   std::chrono::steady_clock::duration interval);
  void cancelInBackground(std::string streamId);

  const asio::any_io_executor executor_;
  const NexiloSettings settings_;
  const std::shared_ptr<IntentRouting> intentRouter_;
  std::shared_ptr<ASRConnection> connection_;
  std::shared_ptr<NexiloLifecycle> lifecycle_;
  std::shared_ptr<StreamTable> sessions_;
  StreamLanes lanes_;
  std::shared_ptr<asio::steady_timer> sweepTimer_;
  std::atomic<bool> shutDown_{false};
};

}  // namespace parlix
