// The orchestrator's one connection to the speech service Tympan: made through the
// anonymous endpoint the app registers (or by Tympan's service name when none is known),
// numbered by generation, backed off after an invalidation, checked for readiness by one
// shared status request, and used to forward audio chunks with at most one retry.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Nexilo/Service/SessionInfo.h"
#include "Platform/IPC/Connection.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/ErrorObject.h"
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix {

enum class ASRConnectionLifecycleState { disconnected, connecting, ready, backingOff };
std::string_view rawValue(ASRConnectionLifecycleState state);

// One audio chunk as forwarded to Tympan, with the settings of its stream.
struct ChunkRequest {
  std::string streamId;
  Data pcmData;
  std::int64_t sampleRate = 0;
  std::optional<std::string> engineHint;
  std::optional<std::vector<std::string>> selectedEngines;
  std::optional<std::string> strategy;
  bool aiEnhancement = false;
  std::optional<std::string> language;
  std::optional<Data> engineConfigsData;
  std::optional<Data> asrAdvancedConfigData;
  bool last = false;
  std::int64_t remainingMs = 0;
};

// Tympan's answer to one chunk: the JSON array of AsrResult, and the process that gave it.
struct ChunkReply {
  Data payload;
  std::optional<pid_t> servedBy;
};

// Owned by Nexilo, one per process. The connection fields live under one lock that is
// never held across a call to Tympan or while handlers are installed or run. Reply and
// error handlers arrive on the connection's thread; follow-up work (retries, session
// re-creation, rebuilds asked for by a failed call) runs on `executor`. Any thread.
class ASRConnection : public std::enable_shared_from_this<ASRConnection> {
 public:
  // Makes a new connection: through the endpoint when one is given, else by name.
  using Connect = std::function<std::shared_ptr<platform::Connection>(const std::optional<ListenerEndpoint>&)>;
  // The stream's record, used when Tympan lost a stream and it is started again.
  using SessionLookup = std::function<std::optional<SessionInfo>(const std::string& streamId)>;

  struct Snapshot {
    bool hasConnection = false;
    bool hasEndpoint = false;
    std::string source;
    ASRConnectionLifecycleState state = ASRConnectionLifecycleState::disconnected;
    std::int64_t generation = 0;
    bool rebuildInFlight = false;
    bool backingOff = false;  // an unforced rebuild would wait
    std::int64_t invalidationCount = 0;
    std::string lastFailureReason;
  };

  ASRConnection(asio::any_io_executor executor, double backoffSeconds, Connect connect = defaultConnect());
  ~ASRConnection();
  ASRConnection(const ASRConnection&) = delete;
  ASRConnection& operator=(const ASRConnection&) = delete;

  static Connect defaultConnect();
  void setSessionLookup(SessionLookup lookup);  // before the first chunk

  // Makes sure a connection exists. Unforced, it does nothing while one exists, a rebuild
  // is under way or the back-off after an invalidation runs.
  void ensureConnection(bool force);
  // Forced rebuilds are at least the back-off length apart; unforced ones happen only
  // without a connection and outside the back-off. `reason` is only logged.
  void rebuild(bool force, const std::string& reason);
  // Drops the connection and the endpoint because the orchestrator is idle.
  void release(const std::string& reason);
  // Drops the connection for good: no rebuild happens afterwards. Returns once the link
  // has ended and its pending calls have failed. Any thread but the link's.
  void shutdown();
  // Takes a new endpoint from the app and reconnects through it at once.
  void registerEndpoint(ListenerEndpoint endpoint);
  // Cancels the readiness check in flight, if any.
  void clearReadinessTask(const std::string& reason, std::int64_t generation, const std::string& source);

  // Returns once Tympan answered one status request over the current connection within
  // `timeout` seconds; concurrent callers share one request and its bound. Throws
  // SharedError::xpcServiceUnavailable.
  awaitable<void> ensureReady(double timeout);

  // Tympan's reply to one chunk. At most one retry: after a refresh when Tympan is
  // unreachable, after starting the stream again when Tympan lost it (not for the last
  // chunk). With `budgetSeconds` the wait ends with SharedError::xpcTimeout when the
  // budget runs out first (and no retry is sent after that); without, it has no time-out
  // of its own.
  awaitable<ChunkReply> recognizeChunk(ChunkRequest request, std::optional<double> budgetSeconds = std::nullopt);

  // Starts the stream in Tympan after a readiness check of 2.5 s.
  awaitable<void> startSession(std::string streamId, SessionInfo info);
  // Never fails; bounded by 2 s.
  awaitable<void> cancelRecognition(std::string streamId);

  // Sends one call on the current connection and waits for its reply; an error reply
  // throws RemoteError. When the message does not reach Tympan, `onDeliveryError` (if
  // given) is told and decides: true fails the wait with that error, false keeps
  // waiting (the caller's time-out ends it). Without it the wait fails. Throws
  // xpcServiceUnavailable("ASR connection not ready") without a connection.
  using VoidSend = std::function<void(TympanProtocol& remote, Reply<> reply)>;
  using DeliveryErrorPolicy = std::function<bool(const ErrorObject& error)>;
  awaitable<void> callVoid(VoidSend send, DeliveryErrorPolicy onDeliveryError = {});
  awaitable<std::optional<Data>> callStatus(DeliveryErrorPolicy onDeliveryError = {});

  // The current remote object, or null without a connection.
  std::shared_ptr<TympanProxy> remote() const;
  Snapshot snapshot() const;

  // The classification of a failed call: Tympan unreachable (shared 1003, connection
  // invalid 4099), or the stream unknown to Tympan (shared 2001).
  static bool isUnavailableError(const ErrorObject& error);
  static bool isStreamNotFoundError(const ErrorObject& error);

 private:
  using SteadyClock = std::chrono::steady_clock;
  class ReadinessCheck;
  struct Attempt;

  void attach(std::shared_ptr<TympanProxy> connection, const std::string& source, std::int64_t generation);
  void handleInvalidated(std::int64_t generation, const std::string& source);
  void handleInterrupted(std::int64_t generation, const std::string& source);
  std::shared_ptr<ReadinessCheck> getOrCreateReadinessTask(double timeout);
  static awaitable<void> runReadinessCheck(std::weak_ptr<ASRConnection> weak, double timeout);
  awaitable<void> checkReadiness(double timeout);
  void forceRebuildLater(const std::string& reason);

  void runAttempt(const std::shared_ptr<Attempt>& attempt, int n);
  void scheduleRetry(const std::shared_ptr<Attempt>& attempt, std::chrono::milliseconds delay);
  void recreateSession(const std::shared_ptr<Attempt>& attempt);
  static awaitable<void> retryAfter(std::shared_ptr<ASRConnection> self, std::shared_ptr<Attempt> attempt,
                                    std::chrono::milliseconds delay);
  static awaitable<void> recreateThenRetry(std::shared_ptr<ASRConnection> self, std::shared_ptr<Attempt> attempt);

  const asio::any_io_executor executor_;
  const double backoffSeconds_;
  const Connect connect_;
  SessionLookup sessionLookup_;

  mutable std::mutex asrConnectionLock_;
  std::shared_ptr<TympanProxy> tympanConnection_;
  std::string asrConnectionSource_ = "uninitialized";
  std::optional<ListenerEndpoint> asrEndpoint_;
  ASRConnectionLifecycleState asrConnectionState_ = ASRConnectionLifecycleState::disconnected;
  std::int64_t asrConnectionGeneration_ = 0;
  bool asrConnectionRebuildInFlight_ = false;
  std::optional<SteadyClock::time_point> asrConnectionBackoffUntil_;
  std::int64_t asrConnectionInvalidationCount_ = 0;
  std::string asrConnectionLastFailureReason_ = "none";
  std::optional<SteadyClock::time_point> asrConnectionLastRebuildAt_;
  std::shared_ptr<ReadinessCheck> readinessCheckTask_;
  bool shutDown_ = false;
};

// The first eight characters of a stream id (all of it when shorter): how log lines
// name a stream.
std::string shortStreamId(const std::string& streamId);

}  // namespace parlix
