// Ending and cancelling a stream's sessions, releasing wrapper contexts, tombstones for
// starts still running, and local runtime release and shutdown.
#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Tympan/Service/EngineCoordinator.h"
#include "Tympan/Service/TaskGroup.h"

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

struct EndReport {
  EngineType engine;
  std::exception_ptr error;
};

}  // namespace

awaitable<void> EngineCoordinator::endSession(std::string streamId) {
  auto self = shared_from_this();
  co_await onQueue(queue_, self->doEndSession(std::move(streamId), false));
}

awaitable<void> EngineCoordinator::cancelSession(std::string streamId) {
  auto self = shared_from_this();
  co_await onQueue(queue_, self->doEndSession(std::move(streamId), true));
}

void EngineCoordinator::markTombstoneIfStartInFlight(const std::string& streamId, const char* operation) {
  const auto it = startsInFlight_.find(streamId);
  if (it == startsInFlight_.end() || it->second < 1) return;
  terminatedDuringStart_.insert(streamId);
  log().notice(fmt::format("⚠️ [COORD] {} 到达时 startSession 在途: {}，标记墓碑待回收", operation, shortId(streamId)));
}

awaitable<void> EngineCoordinator::doEndSession(std::string streamId, bool cancel) {
  const std::optional<Uuid> identity = streamIdentity(streamId);
  markTombstoneIfStartInFlight(streamId, cancel ? "cancelSession" : "endSession");
  const WrapperSnapshot snapshot = co_await wrapperSessionSnapshot(streamId);
  // A new start took the stream id over meanwhile: its sessions are not ours to end.
  if (streamIdentity(streamId) != identity) co_return;

  std::vector<EnginePtr> targets;
  if (auto it = activeEnginesPerStream_.find(streamId); it != activeEnginesPerStream_.end()) {
    for (const auto& engine : engines_) {
      if (it->second.contains(engine->engineType())) targets.push_back(engine);
    }
  }

  auto endOne = [](EnginePtr engine, std::string streamId, bool cancel) -> awaitable<EndReport> {
    const EngineType type = engine->engineType();
    try {
      if (cancel) {
        co_await engine->cancelSession(streamId);
      } else {
        co_await engine->endSession(streamId);
      }
    } catch (...) {
      co_return EndReport{type, std::current_exception()};
    }
    co_return EndReport{type, nullptr};
  };
  TaskGroup<EndReport> group(queue_.executor(), targets.size());
  for (const auto& engine : targets) group.spawn(endOne(engine, streamId, cancel));
  int ended = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const EndReport report = co_await group.next();
    if (cancel) continue;  // cancel errors are discarded without a line
    const auto name = EngineTypes::displayName(report.engine);
    if (!report.error) {
      ++ended;
      log().info(fmt::format("✅ {} session ended: {}", name, streamId));
    } else {
      log().error(fmt::format("❌ {} end session failed", name), report.error);
    }
  }
  if (cancel) {
    log().info(fmt::format("EngineCoordinator session cancelled: {}, {} engines", shortId(streamId), targets.size()));
  } else {
    log().info(fmt::format("EngineCoordinator session ended: {}, {}/{} engines stopped", streamId, ended, targets.size()));
  }

  const bool released = co_await releaseWrapperSessions(streamId, snapshot);
  if (released && streamIdentity(streamId) == identity) clearStreamState(streamId);
  co_await doReleaseUnusedLocalRuntimesIfIdle();
}

awaitable<EngineCoordinator::WrapperSnapshot> EngineCoordinator::wrapperSessionSnapshot(const std::string& streamId) {
  WrapperSnapshot snapshot;
  const auto engines = engines_;
  for (const auto& engine : engines) {
    if (auto wrapper = std::dynamic_pointer_cast<WrappedStreamingEngine>(engine)) {
      auto identity = co_await wrapper->sessionIdentity(streamId);
      snapshot.emplace_back(wrapper, identity);
    }
  }
  co_return snapshot;
}

awaitable<bool> EngineCoordinator::releaseWrapperSessions(const std::string& streamId, const WrapperSnapshot& snapshot) {
  bool allReleased = true;
  for (const auto& [wrapper, identity] : snapshot) {
    const bool released = co_await wrapper->releaseSession(streamId, identity);
    allReleased = allReleased && released;
  }
  co_return allReleased;
}

awaitable<void> EngineCoordinator::releaseUnusedLocalRuntimesIfIdle() {
  auto self = shared_from_this();
  co_await onQueue(queue_, self->doReleaseUnusedLocalRuntimesIfIdle());
}

awaitable<void> EngineCoordinator::doReleaseUnusedLocalRuntimesIfIdle() {
  if (!releaseLocalRuntimesWhenIdle_ || !startsInFlight_.empty()) co_return;
  std::set<EngineType> inUse;
  for (const auto& [stream, active] : activeEnginesPerStream_) inUse.insert(active.begin(), active.end());

  std::vector<std::shared_ptr<WrappedStreamingEngine>> victims;
  std::set<EngineType> victimTypes;
  for (const auto& engine : engines_) {
    const EngineType type = engine->engineType();
    if (!EngineTypes::isLocalMLXEngine(type) || inUse.contains(type)) continue;
    if (auto wrapper = std::dynamic_pointer_cast<WrappedStreamingEngine>(engine)) {
      victims.push_back(wrapper);
      victimTypes.insert(type);
    }
  }
  if (victims.empty()) co_return;
  // Unregister first: a start that runs while the runtimes shut down creates them anew.
  std::erase_if(engines_, [&](const EnginePtr& e) { return victimTypes.contains(e->engineType()); });
  for (EngineType type : victimTypes) {
    enabledEngineTypes_.erase(type);
    lastStreamConfigs_.erase(type);
  }
  for (const auto& victim : victims) {
    co_await victim->shutdownRuntime();
    log().info(fmt::format("[COORD] released unused local runtime engine={}", EngineTypes::rawValue(victim->engineType())));
  }
}

awaitable<void> EngineCoordinator::shutdownAllRuntimes() {
  auto self = shared_from_this();
  co_await onQueue(queue_, self->doShutdownAllRuntimes());
}

awaitable<void> EngineCoordinator::doShutdownAllRuntimes() {
  int count = 0;
  const auto engines = engines_;
  for (const auto& engine : engines) {
    auto wrapper = std::dynamic_pointer_cast<WrappedStreamingEngine>(engine);
    if (!wrapper) continue;
    ++count;
    co_await wrapper->shutdownRuntime();
    log().info(fmt::format("🧹 Runtime shutdown invoked for engine: {}", EngineTypes::rawValue(wrapper->engineType())));
  }
  if (count > 0) log().info(fmt::format("🧹 Runtime shutdown completed for {} engines", count));
}

awaitable<bool> EngineCoordinator::hasActiveStreams() {
  auto self = shared_from_this();
  auto body = [](std::shared_ptr<EngineCoordinator> self) -> awaitable<bool> {
    co_return !self->activeEnginesPerStream_.empty();
  };
  co_return co_await onQueue(queue_, body(self));
}

}  // namespace parlix
