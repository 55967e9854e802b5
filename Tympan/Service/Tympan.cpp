// The service object's creation, the coordinator's creation in the background, client
// counting with the delayed runtime shutdown, and the idle exit.
#include "Tympan/Service/Tympan.h"

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Service/EngineListText.h"

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

std::chrono::steady_clock::rep nowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

awaitable<void> idleTimerLoop(std::weak_ptr<Tympan> weak, asio::any_io_executor executor,
                              std::chrono::steady_clock::duration interval,
                              std::function<awaitable<void>(std::shared_ptr<Tympan>)> tick) {
  asio::steady_timer timer(executor);
  for (;;) {
    timer.expires_after(interval);
    co_await timer.async_wait(use_awaitable);
    auto self = weak.lock();
    if (!self) co_return;
    // Each tick runs on its own, so a slow clean-up never holds the timer back.
    asio::co_spawn(executor, tick(std::move(self)), logIfThrown("idle check"));
  }
}

}  // namespace

Tympan::Tympan(asio::any_io_executor executor, EngineRegistry registry,
               std::shared_ptr<AppleSpeechEngine> appleSpeechEngine, TympanOptions options)
    : executor_(executor),
      options_(std::move(options)),
      pendingRegistry_(std::move(registry)),
      sessionLifecycleStore_(executor, options_.sessionReadyTimeout),
      appleSpeechEngine_(std::move(appleSpeechEngine)),
      lastActivityTime_(nowTicks()),
      chunkQueue_(executor),
      clientConnectionStateQueue_(executor, "com.tovan.parlix.asr.client-connection-state") {}

std::shared_ptr<Tympan> Tympan::make(asio::any_io_executor executor, EngineRegistry registry,
                                     std::shared_ptr<AppleSpeechEngine> appleSpeechEngine, TympanOptions options) {
  return std::shared_ptr<Tympan>(
      new Tympan(std::move(executor), std::move(registry), std::move(appleSpeechEngine), std::move(options)));
}

void Tympan::start() {
  log().info("Tympan initializing...");
  auto registry = std::move(*pendingRegistry_);
  pendingRegistry_.reset();
  asio::co_spawn(executor_, createCoordinator(std::move(registry)), logIfThrown("engine coordinator creation"));
  auto tick = [](std::shared_ptr<Tympan> self) { return self->idleCheck(); };
  asio::co_spawn(executor_, idleTimerLoop(weak_from_this(), executor_, options_.idleTickInterval, tick),
                 logIfThrown("idle timer"));
  log().info("Tympan initialized");
}

awaitable<void> Tympan::createCoordinator(EngineRegistry registry) {
  auto self = shared_from_this();
  if (options_.coordinatorCreationDelay > std::chrono::steady_clock::duration::zero()) {
    asio::steady_timer delay(executor_, options_.coordinatorCreationDelay);
    co_await delay.async_wait(use_awaitable);
  }
  auto coordinator = co_await EngineCoordinator::create(executor_, AggregationStrategy::hybrid, std::move(registry));
  co_await coordinator->setOnFirstResult([](const RecognitionResult& result) {
    AppLogger::asr().notice(fmt::format("🚀 First result received: '{}'", UnicodeText::prefix(result.text, 30)));
  });
  co_await coordinator->setResultCallback([](RecognitionResult) -> awaitable<void> { co_return; });
  std::atomic_store(&engineCoordinator_, coordinator);
  const std::size_t count = co_await coordinator->engineCount();
  const std::set<EngineType> enabled = co_await coordinator->enabledEngineTypes();
  log().info(fmt::format("✅ EngineCoordinator initialized with {} engines: {}", count,
                         engineListText(std::vector<EngineType>(enabled.begin(), enabled.end()))));
  readyState_.markReady();
  log().info("🔓 EngineCoordinator ready, all waiting requests notified");
}

awaitable<std::shared_ptr<EngineCoordinator>> Tympan::readyCoordinator() {
  co_await readyState_.waitUntilReady(options_.coordinatorReadyWait);
  co_return engineCoordinator();
}

void Tympan::markActivity() { lastActivityTime_.store(nowTicks()); }

void Tympan::spawn(awaitable<void> work, Done done) {
  asio::co_spawn(executor_, std::move(work), [done = std::move(done)](std::exception_ptr error) {
    if (done) done(error);
  });
}

int64_t Tympan::activeClientConnections() const {
  return clientConnectionStateQueue_.sync([this] { return activeClientConnections_; });
}

void Tympan::clientConnected() {
  std::shared_ptr<ScheduledWork> pending;
  const int64_t count = clientConnectionStateQueue_.sync([&] {
    ++activeClientConnections_;
    runtimeShutdownScheduledForNoClients_ = false;
    pending = std::move(runtimeShutdownTask_);
    runtimeShutdownTask_.reset();
    return activeClientConnections_;
  });
  if (pending) pending->cancel();
  AppLogger::xpc().info(fmt::format("Tympan client connected, active={}", count));
}

void Tympan::clientDisconnected(const std::string& reason) {
  bool schedule = false;
  const int64_t count = clientConnectionStateQueue_.sync([&] {
    activeClientConnections_ = std::max<int64_t>(activeClientConnections_ - 1, 0);
    if (activeClientConnections_ == 0 && !runtimeShutdownScheduledForNoClients_) {
      runtimeShutdownScheduledForNoClients_ = true;
      schedule = true;
    }
    return activeClientConnections_;
  });
  AppLogger::xpc().info(fmt::format("Tympan client disconnected ({}), active={}", reason, count));
  if (!schedule) return;

  log().info(fmt::format("🧹 No active ASR clients, scheduling local runtime shutdown in {:.1f}s",
                         seconds(options_.runtimeShutdownGrace)));
  auto work = clientConnectionStateQueue_.asyncAfter(options_.runtimeShutdownGrace, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // On the client-connection queue.
    const bool shutDown = self->activeClientConnections_ == 0;
    if (!shutDown) self->runtimeShutdownScheduledForNoClients_ = false;  // a client came back
    self->runtimeShutdownTask_.reset();
    if (shutDown) asio::co_spawn(self->executor_, self->runtimeShutdown(), logIfThrown("runtime shutdown"));
  });
  clientConnectionStateQueue_.sync([&] {
    if (runtimeShutdownTask_) runtimeShutdownTask_->cancel();
    runtimeShutdownTask_ = work;
  });
}

void Tympan::connectionEnded(std::uint64_t connectionId) {
  if (connectionId == 0) return;
  // A client that reconnects within the grace takes its streams over with its next call;
  // whatever is still the ended connection's then was abandoned, and would otherwise keep
  // an active stream (and the process) alive for good.
  auto timer = std::make_shared<asio::steady_timer>(executor_, options_.abandonedStreamGrace);
  timer->async_wait([weak = weak_from_this(), timer, connectionId](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    for (const auto& streamId : self->streamOwners_.ownedBy(connectionId)) {
      log().warning("🧹 Stream " + EngineCoordinator::shortId(streamId) + " was left by its client; cancelling it");
      self->streamOwners_.remove(streamId);
      self->cancelRecognition(streamId, [](std::exception_ptr) {});
    }
  });
}

awaitable<void> Tympan::runtimeShutdown() {
  auto self = shared_from_this();
  auto coordinator = co_await readyCoordinator();
  if (!coordinator) {
    log().warning("🧹 Skip runtime shutdown: EngineCoordinator unavailable");
    co_return;
  }
  co_await coordinator->shutdownAllRuntimes();
  log().info("🧹 Local runtimes shutdown finished (reason=no_active_clients)");
}

awaitable<void> Tympan::idleCheck() {
  auto self = shared_from_this();
  co_await appleSpeechEngine_->cleanupStaleSessions(options_.staleAppleSessionSeconds);
  const auto idle = std::chrono::steady_clock::now() -
                    std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastActivityTime_.load()));
  auto clients = [](std::shared_ptr<Tympan> self) -> awaitable<int64_t> { co_return self->activeClientConnections_; };
  if (co_await onQueue(clientConnectionStateQueue_, clients(self)) > 0) co_return;

  const auto coordinator = engineCoordinator();
  bool activeStreams = false;
  if (coordinator) activeStreams = co_await coordinator->hasActiveStreams();
  if (activeStreams || inFlightStartSessions_.count() > 0 || idle <= options_.idleTimeout) co_return;
  if (exiting_.exchange(true)) co_return;
  log().info(fmt::format("🛑 Tympan 空闲超时 ({}s)，无客户端连接，正在退出...",
                         std::chrono::duration_cast<std::chrono::seconds>(idle).count()));
  // The exit line and everything before it must reach the log file.
  LoggingBootstrap::flushLogs();
  if (options_.onIdleExit) options_.onIdleExit();
}

}  // namespace parlix
