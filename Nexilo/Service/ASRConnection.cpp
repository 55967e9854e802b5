// Generations, back-off, rebuilds, the shared readiness check and chunk forwarding.
#include "Nexilo/Service/ASRConnection.h"

#include <cassert>
#include <cmath>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Protocols/ConnectionErrors.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Stream/OrchestratorBootstrapPolicy.h"

namespace parlix {
namespace {

inline constexpr EnumTable<ASRConnectionLifecycleState, 4> kStateTable{{{
    {ASRConnectionLifecycleState::disconnected, "disconnected"},
    {ASRConnectionLifecycleState::connecting, "connecting"},
    {ASRConnectionLifecycleState::ready, "ready"},
    {ASRConnectionLifecycleState::backingOff, "backingOff"},
}}};

const AppLogger& log() { return AppLogger::orchestrator(); }

std::exception_ptr remoteError(const ErrorObject& error) { return std::make_exception_ptr(RemoteError(error)); }

std::string describeObject(const ErrorObject& error) { return error.localizedDescription; }

// Detaches a connection from us: its late events must not touch our fields.
void clearHandlers(const std::shared_ptr<TympanProxy>& connection) {
  if (!connection) return;
  connection->connection()->setInvalidationHandler({});
  connection->connection()->setInterruptionHandler({});
}

std::string isoInstant(std::chrono::steady_clock::time_point instant) {
  const auto system = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          instant - std::chrono::steady_clock::now());
  return CodableHelpers::iso8601(system);
}

}  // namespace

std::string_view rawValue(ASRConnectionLifecycleState state) { return kStateTable.raw(state); }

std::string shortStreamId(const std::string& streamId) { return streamId.substr(0, 8); }

// The readiness check shared by every waiter: one status request, one outcome. The
// request runs on its own strand so that clearing can cancel it safely.
class ASRConnection::ReadinessCheck : public std::enable_shared_from_this<ReadinessCheck> {
 public:
  explicit ReadinessCheck(asio::any_io_executor executor) : strand_(asio::make_strand(std::move(executor))) {}

  awaitable<void> wait() {
    auto box = std::make_shared<OnceBox<void>>();
    {
      std::lock_guard lock(mutex_);
      if (done_) {
        if (error_) std::rethrow_exception(error_);
        co_return;
      }
      waiters_.push_back(box);
    }
    co_await box->wait();
  }

  void finish(std::exception_ptr error) {
    std::vector<std::shared_ptr<OnceBox<void>>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      error_ = error;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) error ? w->fail(error) : w->resume();
  }

  void cancel() {
    asio::post(strand_, [self = shared_from_this()] { self->signal_.emit(asio::cancellation_type::all); });
  }

  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }
  asio::cancellation_slot slot() { return signal_.slot(); }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::cancellation_signal signal_;  // touched only on strand_
  std::mutex mutex_;
  bool done_ = false;
  std::exception_ptr error_;
  std::vector<std::shared_ptr<OnceBox<void>>> waiters_;
};

// One chunk's forwarding: shared by its attempts, the retry and the re-creation.
struct ASRConnection::Attempt {
  ChunkRequest request;
  std::string id8;
  std::shared_ptr<OnceBox<ChunkReply>> outcome = std::make_shared<OnceBox<ChunkReply>>();
};

ASRConnection::ASRConnection(asio::any_io_executor executor, double backoffSeconds, Connect connect)
    : executor_(std::move(executor)), backoffSeconds_(backoffSeconds), connect_(std::move(connect)) {}

ASRConnection::~ASRConnection() {
  std::shared_ptr<TympanProxy> connection;
  {
    std::lock_guard lock(asrConnectionLock_);
    connection = std::move(tympanConnection_);
  }
  if (connection) {
    clearHandlers(connection);
    connection->connection()->invalidate();
  }
}

ASRConnection::Connect ASRConnection::defaultConnect() {
  return [](const std::optional<ListenerEndpoint>& endpoint) -> std::shared_ptr<platform::Connection> {
    if (endpoint) return platform::Connection::toEndpoint(*endpoint);
    return connectToService(kTympanName);
  };
}

void ASRConnection::setSessionLookup(SessionLookup lookup) { sessionLookup_ = std::move(lookup); }

void ASRConnection::ensureConnection(bool force) {
  if (!force) {
    std::lock_guard lock(asrConnectionLock_);
    if (tympanConnection_ || asrConnectionRebuildInFlight_) return;
    if (asrConnectionBackoffUntil_) {
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*asrConnectionBackoffUntil_ -
                                                                                   SteadyClock::now());
      if (remaining.count() >= 1) {
        log().debug(fmt::format("⏳ [ASR] Skipping rebuild while backing off ({}ms remaining)", remaining.count()));
        return;
      }
    }
  }
  rebuild(force, force ? "forced_rebuild" : "ensure_default");
}

void ASRConnection::rebuild(bool force, const std::string& reason) {
  std::shared_ptr<TympanProxy> old;
  std::int64_t generation = 0;
  std::optional<ListenerEndpoint> endpoint;
  {
    std::lock_guard lock(asrConnectionLock_);
    if (asrConnectionRebuildInFlight_ || shutDown_) return;
    const auto now = SteadyClock::now();
    if (force) {
      if (asrConnectionLastRebuildAt_ &&
          now - *asrConnectionLastRebuildAt_ < durationFromSeconds(backoffSeconds_)) {
        return;
      }
    } else {
      if (tympanConnection_) return;
      if (asrConnectionBackoffUntil_ && *asrConnectionBackoffUntil_ > now) return;
    }
    old = std::move(tympanConnection_);
    tympanConnection_.reset();
    asrConnectionRebuildInFlight_ = true;
    asrConnectionState_ = ASRConnectionLifecycleState::connecting;
    generation = ++asrConnectionGeneration_;
    asrConnectionLastRebuildAt_ = now;
    endpoint = asrEndpoint_;
  }
  if (old) {
    clearHandlers(old);
    old->connection()->invalidate();
  }
  const std::string source = endpoint ? "endpoint" : "machServiceName";
  std::shared_ptr<platform::Connection> connection;
  try {
    connection = connect_(endpoint);
  } catch (const std::exception& e) {
    log().error("❌ [ASR] could not create Tympan connection via " + source, e);
  }
  if (!connection) {
    std::lock_guard lock(asrConnectionLock_);
    if (asrConnectionGeneration_ == generation) {
      asrConnectionRebuildInFlight_ = false;
      asrConnectionState_ = ASRConnectionLifecycleState::disconnected;
    }
    return;
  }
  attach(std::make_shared<TympanProxy>(std::move(connection)), source, generation);
  log().info(fmt::format("🔗 [ASR] Rebuilt connection via {} (generation: {}, reason: {})", source, generation, reason));
}

void ASRConnection::attach(std::shared_ptr<TympanProxy> connection, const std::string& source,
                           std::int64_t generation) {
  std::shared_ptr<TympanProxy> replaced;
  {
    std::lock_guard lock(asrConnectionLock_);
    if (shutDown_) {
      replaced = std::move(connection);  // shut down meanwhile: this one is never used
    } else {
      replaced = std::move(tympanConnection_);
      tympanConnection_ = connection;
    }
    asrConnectionSource_ = source;
    asrConnectionState_ = ASRConnectionLifecycleState::ready;
    asrConnectionRebuildInFlight_ = false;
    asrConnectionBackoffUntil_.reset();
  }
  if (replaced) {
    clearHandlers(replaced);
    replaced->connection()->invalidate();
  }
  if (!connection) return;
  std::weak_ptr<ASRConnection> weak = weak_from_this();
  connection->connection()->setInvalidationHandler([weak, generation, source] {
    if (auto self = weak.lock()) self->handleInvalidated(generation, source);
  });
  connection->connection()->setInterruptionHandler([weak, generation, source] {
    if (auto self = weak.lock()) self->handleInterrupted(generation, source);
  });
  log().info(fmt::format("🔍 [ASR] Resuming Tympan connection (source: {}, generation: {})...", source, generation));
  // The IPC connection links on its first call: nothing further to resume.
}

void ASRConnection::handleInvalidated(std::int64_t generation, const std::string& source) {
  std::int64_t count = 0;
  SteadyClock::time_point backoffUntil;
  {
    std::lock_guard lock(asrConnectionLock_);
    if (generation != asrConnectionGeneration_) return;
    count = ++asrConnectionInvalidationCount_;
    asrConnectionLastFailureReason_ = "invalidation";
    tympanConnection_.reset();
    // The endpoint died with its listener; until the app registers a new one, rebuilds
    // go by service name.
    asrEndpoint_.reset();
    asrConnectionSource_ = source;
    asrConnectionState_ = ASRConnectionLifecycleState::backingOff;
    asrConnectionRebuildInFlight_ = false;
    backoffUntil = SteadyClock::now() + durationFromSeconds(backoffSeconds_);
    asrConnectionBackoffUntil_ = backoffUntil;
  }
  clearReadinessTask("asr_connection_invalidated", generation, source);
  log().error(fmt::format("❌ [XPC] ASR connection INVALIDATED (source: {}, generation: {}, count: {}, backoffUntil: {})",
                          source, generation, count, isoInstant(backoffUntil)));
}

void ASRConnection::handleInterrupted(std::int64_t generation, const std::string& source) {
  {
    std::lock_guard lock(asrConnectionLock_);
    if (generation != asrConnectionGeneration_) return;
    asrConnectionLastFailureReason_ = "interruption";
  }
  clearReadinessTask("asr_connection_interrupted", generation, source);
  log().warning(fmt::format("⚠️ [XPC] ASR connection INTERRUPTED (source: {}, generation: {}) — 保持连接，等待自动恢复或 invalidation",
                            source, generation));
}

void ASRConnection::release(const std::string& reason) {
  std::shared_ptr<TympanProxy> connection;
  std::int64_t generation = 0;
  {
    std::lock_guard lock(asrConnectionLock_);
    connection = std::move(tympanConnection_);
    tympanConnection_.reset();
    asrEndpoint_.reset();
    asrConnectionSource_ = "released:" + reason;
    asrConnectionState_ = ASRConnectionLifecycleState::disconnected;
    asrConnectionRebuildInFlight_ = false;
    asrConnectionBackoffUntil_.reset();
    generation = asrConnectionGeneration_;
  }
  if (!connection) return;
  clearHandlers(connection);
  connection->connection()->invalidate();
  log().info(fmt::format("🧹 [ASR] Released Tympan connection reason={} generation={}", reason, generation));
}

void ASRConnection::shutdown() {
  std::shared_ptr<TympanProxy> connection;
  {
    std::lock_guard lock(asrConnectionLock_);
    shutDown_ = true;
    connection = std::move(tympanConnection_);
    tympanConnection_.reset();
    asrConnectionState_ = ASRConnectionLifecycleState::disconnected;
  }
  if (!connection) return;
  clearHandlers(connection);
  connection->connection()->invalidate();
}

void ASRConnection::registerEndpoint(ListenerEndpoint endpoint) {
  std::int64_t generation = 0;
  {
    std::lock_guard lock(asrConnectionLock_);
    asrEndpoint_ = std::move(endpoint);
    asrConnectionBackoffUntil_.reset();
    asrConnectionLastRebuildAt_.reset();
    asrConnectionLastFailureReason_ = "endpoint_registered";
    generation = asrConnectionGeneration_;
  }
  log().info(fmt::format("🔗 Registering ASR listener endpoint from main app (currentGeneration={}, forceRebuild=true, "
                         "clearedBackoff=true)",
                         generation));
  clearReadinessTask("asr_endpoint_registered", generation, "endpoint");
  ensureConnection(true);
}

void ASRConnection::clearReadinessTask(const std::string& reason, std::int64_t generation, const std::string& source) {
  std::shared_ptr<ReadinessCheck> check;
  {
    std::lock_guard lock(asrConnectionLock_);
    check = std::move(readinessCheckTask_);
    readinessCheckTask_.reset();
  }
  if (!check) return;
  check->cancel();
  log().warning(fmt::format("🧹 [ASR] readiness task cleared (reason={}, generation={}, source={})", reason,
                            generation, source));
}

std::shared_ptr<ASRConnection::ReadinessCheck> ASRConnection::getOrCreateReadinessTask(double timeout) {
  auto check = std::make_shared<ReadinessCheck>(executor_);
  {
    std::lock_guard lock(asrConnectionLock_);
    if (readinessCheckTask_) return readinessCheckTask_;
    readinessCheckTask_ = check;
  }
  // Started outside the lock: the check may begin on this thread and takes the lock.
  std::weak_ptr<ASRConnection> weak = weak_from_this();
  asio::co_spawn(check->strand(), runReadinessCheck(weak, timeout),
                 asio::bind_cancellation_slot(check->slot(), [weak, check](std::exception_ptr error) {
                   if (auto self = weak.lock()) {
                     std::lock_guard lock(self->asrConnectionLock_);
                     if (self->readinessCheckTask_ == check) self->readinessCheckTask_.reset();
                   }
                   check->finish(error);
                 }));
  return check;
}

awaitable<void> ASRConnection::runReadinessCheck(std::weak_ptr<ASRConnection> weak, double timeout) {
  auto self = weak.lock();
  if (!self) throw SharedError::xpcServiceUnavailable("ASR connection lost during check");
  co_await self->checkReadiness(timeout);
}

awaitable<void> ASRConnection::checkReadiness(double timeout) {
  std::shared_ptr<TympanProxy> connection;
  std::int64_t generation = 0;
  std::string source, state, lastFailure;
  {
    std::lock_guard lock(asrConnectionLock_);
    connection = tympanConnection_;
    generation = asrConnectionGeneration_;
    source = asrConnectionSource_;
    state = std::string(rawValue(asrConnectionState_));
    lastFailure = asrConnectionLastFailureReason_;
  }
  if (!connection) throw SharedError::xpcServiceUnavailable("ASR connection lost during check");

  auto box = std::make_shared<OnceBox<void>>();
  std::weak_ptr<ASRConnection> weak = weak_from_this();
  Reply<std::optional<Data>> reply(
      [box](std::optional<Data> data, std::optional<ErrorObject> error) {
        if (error) {
          box->fail(remoteError(*error));
        } else if (!data) {
          box->fail(std::make_exception_ptr(SharedError::xpcInvalidResponse()));
        } else {
          box->resume();
        }
      },
      // The proxy's error does not end the wait: the time-out does.
      [weak](const ErrorObject& error) {
        log().error("❌ [ASR] readiness proxy error: " + describeObject(error));
        if (auto self = weak.lock()) self->forceRebuildLater("unavailable_retry");
      });
  connection->getStatusWithReply(std::move(reply));
  try {
    co_await withTimeout(timeout, box->wait());
  } catch (...) {
    const std::string reason = describe(std::current_exception());
    log().error(fmt::format("❌ [ASR] readiness check failed (generation={}, source={}, state={}, lastFailure={}): {}",
                            generation, source, state, lastFailure, reason));
    throw SharedError::xpcServiceUnavailable(
        fmt::format("ASR readiness check failed: generation={}, source={}, reason={}", generation, source, reason));
  }
}

awaitable<void> ASRConnection::ensureReady(double timeout) {
  ensureConnection(false);
  {
    std::lock_guard lock(asrConnectionLock_);
    if (!tympanConnection_) {
      log().error("❌ [ASR] connection missing while ensuring readiness");
      throw SharedError::xpcServiceUnavailable("ASR connection not ready");
    }
  }
  auto check = getOrCreateReadinessTask(timeout);
  co_await check->wait();
}

void ASRConnection::forceRebuildLater(const std::string& reason) {
  // Off the connection's own thread: a rebuild invalidates the old connection.
  asio::post(executor_, [weak = weak_from_this(), reason] {
    if (auto self = weak.lock()) self->rebuild(true, reason);
  });
}

std::shared_ptr<TympanProxy> ASRConnection::remote() const {
  std::lock_guard lock(asrConnectionLock_);
  return tympanConnection_;
}

ASRConnection::Snapshot ASRConnection::snapshot() const {
  std::lock_guard lock(asrConnectionLock_);
  Snapshot s;
  s.hasConnection = tympanConnection_ != nullptr;
  s.hasEndpoint = asrEndpoint_.has_value();
  s.source = asrConnectionSource_;
  s.state = asrConnectionState_;
  s.generation = asrConnectionGeneration_;
  s.rebuildInFlight = asrConnectionRebuildInFlight_;
  s.backingOff = asrConnectionBackoffUntil_ && *asrConnectionBackoffUntil_ > SteadyClock::now();
  s.invalidationCount = asrConnectionInvalidationCount_;
  s.lastFailureReason = asrConnectionLastFailureReason_;
  return s;
}

bool ASRConnection::isUnavailableError(const ErrorObject& error) {
  const ErrorObject unavailable = SharedError::xpcServiceUnavailable("").nsError();
  return (error.domain == unavailable.domain && error.code == unavailable.code) ||
         (error.domain == ConnectionErrors::kDomain && error.code == ConnectionErrors::kInvalid);
}

bool ASRConnection::isStreamNotFoundError(const ErrorObject& error) {
  const ErrorObject notFound = SharedError::streamNotFound("").nsError();
  return error.domain == notFound.domain && error.code == notFound.code;
}

awaitable<void> ASRConnection::callVoid(VoidSend send, DeliveryErrorPolicy onDeliveryError) {
  auto connection = remote();
  if (!connection) throw SharedError::xpcServiceUnavailable("ASR connection not ready");
  auto box = std::make_shared<OnceBox<void>>();
  Reply<> reply(
      [box](std::optional<ErrorObject> error) { error ? (void)box->fail(remoteError(*error)) : (void)box->resume(); },
      [box, onDeliveryError](const ErrorObject& error) {
        if (!onDeliveryError || onDeliveryError(error)) box->fail(remoteError(error));
      });
  send(*connection, std::move(reply));
  co_await box->wait();
}

awaitable<std::optional<Data>> ASRConnection::callStatus(DeliveryErrorPolicy onDeliveryError) {
  auto connection = remote();
  if (!connection) throw SharedError::xpcServiceUnavailable("ASR connection not ready");
  auto box = std::make_shared<OnceBox<std::optional<Data>>>();
  Reply<std::optional<Data>> reply(
      [box](std::optional<Data> data, std::optional<ErrorObject> error) {
        error ? (void)box->fail(remoteError(*error)) : (void)box->resume(std::move(data));
      },
      [box, onDeliveryError](const ErrorObject& error) {
        if (!onDeliveryError || onDeliveryError(error)) box->fail(remoteError(error));
      });
  connection->getStatusWithReply(std::move(reply));
  co_return co_await box->wait();
}

awaitable<void> ASRConnection::startSession(std::string streamId, SessionInfo info) {
  co_await ensureReady(2.5);
  std::weak_ptr<ASRConnection> weak = weak_from_this();
  VoidSend send = [&streamId, &info](TympanProtocol& remote, Reply<> reply) {
    remote.startSessionWithStreamId(streamId, info.sampleRate, info.engineHint, info.selectedEngines, info.strategy,
                                    info.language, info.engineConfigsData, info.asrAdvancedConfigData,
                                    std::move(reply));
  };
  DeliveryErrorPolicy onDeliveryError = [weak](const ErrorObject&) {
    if (auto self = weak.lock()) self->forceRebuildLater("unavailable_retry");
    return true;
  };
  co_await callVoid(std::move(send), std::move(onDeliveryError));
}

awaitable<void> ASRConnection::cancelRecognition(std::string streamId) {
  const std::string id8 = shortStreamId(streamId);
  if (!remote()) {
    log().debug("ASR cancelRecognition skipped for " + id8 + ": no connection");
    co_return;
  }
  VoidSend send = [streamId](TympanProtocol& remote, Reply<> reply) {
    remote.cancelRecognition(streamId, std::move(reply));
  };
  try {
    co_await withTimeout(2.0, callVoid(std::move(send)));
    log().debug("ASR cancelRecognition completed for " + id8);
  } catch (...) {
    log().warning("ASR cancelRecognition failed for " + id8 + ": " + describe(std::current_exception()));
  }
}

awaitable<ChunkReply> ASRConnection::recognizeChunk(ChunkRequest request, std::optional<double> budgetSeconds) {
  ensureConnection(false);
  // The stream's configuration travels with the chunk only when Tympan has to build the
  // session from it (no eager start).
  if (OrchestratorBootstrapPolicy::shouldEagerBootstrapASRSession(request.engineHint, request.selectedEngines)) {
    request.engineConfigsData.reset();
    request.asrAdvancedConfigData.reset();
  }
  auto attempt = std::make_shared<Attempt>();
  attempt->id8 = shortStreamId(request.streamId);
  attempt->request = std::move(request);
  auto outcome = attempt->outcome;
  // The budget is a plain timer racing the reply on the one-shot box: every chunk pays
  // for it, so it stays lighter than a coroutine race.
  std::shared_ptr<asio::steady_timer> budget;
  if (budgetSeconds) {
    budget = std::make_shared<asio::steady_timer>(asio::make_strand(executor_),
                                                  durationFromSeconds(*budgetSeconds));
    budget->async_wait([outcome](boost::system::error_code ec) {
      if (!ec) outcome->fail(std::make_exception_ptr(SharedError::xpcTimeout()));
    });
  }
  runAttempt(attempt, 0);
  std::exception_ptr error;
  ChunkReply reply;
  try {
    reply = co_await outcome->wait();
  } catch (...) {
    error = std::current_exception();
  }
  if (budget) asio::post(budget->get_executor(), [budget] { budget->cancel(); });
  if (error) std::rethrow_exception(error);
  co_return reply;
}

void ASRConnection::runAttempt(const std::shared_ptr<Attempt>& attempt, int n) {
  // The caller gave up (its budget ran out): sending now could overtake later chunks.
  if (attempt->outcome->isResumed()) return;
  const ChunkRequest& r = attempt->request;
  auto connection = remote();
  if (!connection) {
    log().error(fmt::format("❌ ASR connection missing before recognize() for {}, attempt={}", attempt->id8, n));
    if (n == 1) {
      attempt->outcome->fail(std::make_exception_ptr(SharedError::xpcServiceUnavailable("ASR connection not ready")));
      return;
    }
    log().warning(fmt::format("⚠️ ASR connection missing before recognize(); refreshing and retrying once for {} last={}",
                              attempt->id8, r.last ? "true" : "false"));
    scheduleRetry(attempt, std::chrono::milliseconds(300));
    return;
  }
  std::weak_ptr<ASRConnection> weak = weak_from_this();
  auto self = shared_from_this();
  std::weak_ptr<platform::Connection> link = connection->connection();
  Reply<std::optional<Data>> reply(
      [self, attempt, n, link](std::optional<Data> data, std::optional<ErrorObject> error) {
        if (error) {
          log().error(fmt::format("❌ ASR service error for {} domain={} code={} desc={}", attempt->id8, error->domain,
                                  error->code, error->localizedDescription));
          if (!attempt->request.last && n == 0) {
            if (isUnavailableError(*error)) {
              log().warning("⚠️ ASR unavailable, refreshing connection and retrying for " + attempt->id8);
              self->scheduleRetry(attempt, std::chrono::milliseconds(0));
              return;
            }
            if (isStreamNotFoundError(*error)) {
              log().warning("⚠️ ASR session lost (streamNotFound), recreating for " + attempt->id8);
              self->recreateSession(attempt);
              return;
            }
          }
          attempt->outcome->fail(remoteError(*error));
          return;
        }
        if (!data) {
          log().error("❌ ASR service returned nil data for " + attempt->id8);
          attempt->outcome->fail(std::make_exception_ptr(SharedError::xpcInvalidResponse()));
          return;
        }
        std::optional<pid_t> servedBy;
        if (auto linked = link.lock()) servedBy = linked->peerPid();
        attempt->outcome->resume(ChunkReply{std::move(*data), servedBy});
      },
      [weak, attempt, n](const ErrorObject& error) {
        log().error(fmt::format("❌ ASR proxy error for {}, attempt={}: {}", attempt->id8, n, describeObject(error)));
        auto self = weak.lock();
        if (!self) {
          attempt->outcome->fail(remoteError(error));
          return;
        }
        if (n == 0 && !attempt->request.last && isUnavailableError(error)) {
          log().warning("⚠️ ASR proxy unavailable, refreshing connection and retrying for " + attempt->id8);
          self->scheduleRetry(attempt, std::chrono::milliseconds(0));
          return;
        }
        self->forceRebuildLater("unavailable_retry");
        attempt->outcome->fail(remoteError(error));
      });
  connection->recognizeWithStreamId(r.streamId, r.pcmData, r.sampleRate, r.engineHint, r.selectedEngines, r.strategy,
                                    r.aiEnhancement, r.language, r.engineConfigsData, r.asrAdvancedConfigData, r.last,
                                    r.remainingMs, std::move(reply));
}

void ASRConnection::scheduleRetry(const std::shared_ptr<Attempt>& attempt, std::chrono::milliseconds delay) {
  asio::co_spawn(executor_, retryAfter(shared_from_this(), attempt, delay), logIfThrown("recognize retry"));
}

awaitable<void> ASRConnection::retryAfter(std::shared_ptr<ASRConnection> self, std::shared_ptr<Attempt> attempt,
                                          std::chrono::milliseconds delay) {
  if (delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    try {
      co_await timer.async_wait(use_awaitable);
    } catch (...) {
      // A cancelled sleep goes on at once.
    }
  }
  self->rebuild(true, "unavailable_retry");
  self->runAttempt(attempt, 1);
}

void ASRConnection::recreateSession(const std::shared_ptr<Attempt>& attempt) {
  asio::co_spawn(executor_, recreateThenRetry(shared_from_this(), attempt), logIfThrown("recognize session re-creation"));
}

awaitable<void> ASRConnection::recreateThenRetry(std::shared_ptr<ASRConnection> self, std::shared_ptr<Attempt> attempt) {
    const ChunkRequest& r = attempt->request;
    std::optional<SessionInfo> info = self->sessionLookup_ ? self->sessionLookup_(r.streamId) : std::nullopt;
    if (!info) {
      info.emplace();
      info->sampleRate = r.sampleRate;
      info->engineHint = r.engineHint;
      info->selectedEngines = r.selectedEngines;
      info->strategy = r.strategy;
      info->aiEnhancement = r.aiEnhancement;
      info->language = r.language;
      info->engineConfigsData = r.engineConfigsData;
      info->asrAdvancedConfigData = r.asrAdvancedConfigData;
      info->createdAt = info->lastActivityAt = SessionInfo::Clock::now();
    }
    try {
      co_await self->startSession(r.streamId, *info);
    } catch (...) {
      log().error("❌ Failed to recreate ASR session for " + attempt->id8, std::current_exception());
      attempt->outcome->fail(std::current_exception());
      co_return;
    }
    log().info("✅ ASR session recreated via startSession for " + attempt->id8 + ", retrying...");
    self->runAttempt(attempt, 1);
}

}  // namespace parlix
