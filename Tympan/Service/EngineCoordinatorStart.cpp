// Starting a stream's session on its engines, and cleaning up a start that the stream's
// end overtook.
#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Service/EngineCoordinator.h"
#include "Tympan/Service/EngineListText.h"
#include "Tympan/Service/TaskGroup.h"

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

struct StartReport {
  EngineType engine;
  std::exception_ptr error;  // null on success
};

std::vector<EngineType> typesOf(const std::optional<EngineCoordinator::EngineConfigs>& configs) {
  std::vector<EngineType> out;
  if (configs) {
    for (const auto& [engine, config] : *configs) out.push_back(engine);
  }
  return out;
}

awaitable<StartReport> startOne(std::shared_ptr<SpeechRecognitionEngine> engine, std::string streamId,
                                int64_t sampleRate, int64_t channels, std::optional<GlobalASRConfig> globalConfig,
                                std::optional<ASRAdvancedConfig> advancedConfig,
                                std::optional<EngineStreamConfig> streamConfig,
                                std::optional<SpeechRecognitionEngine::ResultCallback> resultCallback) {
  const EngineType type = engine->engineType();
  const auto name = EngineTypes::displayName(type);
  const std::string id8 = EngineCoordinator::shortId(streamId);
  log().info(fmt::format("🔍 [COORD] {} startSession ENTER: streamId={}", name, id8));
  std::exception_ptr failure;
  try {
    if (globalConfig) co_await engine->setGlobalConfig(globalConfig, streamId);
    if (advancedConfig) co_await engine->setAdvancedConfig(advancedConfig, streamId);
    co_await engine->setStreamConfig(streamConfig, streamId);
    if (resultCallback) co_await engine->setResultCallback(*resultCallback);
    co_await engine->startSession(streamId, sampleRate, channels);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    log().info(fmt::format("✅ [COORD] {} startSession SUCCESS: streamId={}", name, id8));
  } else {
    const ErrorObject object = toErrorObject(failure);
    log().error(fmt::format("❌ [COORD] {} startSession FAILED: streamId={}, domain={}, code={}, desc={}", name, id8,
                            object.domain, object.code, object.localizedDescription));
  }
  co_return StartReport{type, failure};
}

}  // namespace

awaitable<void> EngineCoordinator::startSession(std::string streamId, int64_t sampleRate, int64_t channels,
                                                std::optional<GlobalASRConfig> globalConfig,
                                                std::optional<ASRAdvancedConfig> advancedConfig,
                                                std::optional<EngineConfigs> engineConfigs,
                                                std::optional<std::vector<EngineType>> selectedEngines) {
  auto self = shared_from_this();
  co_await onQueue(queue_, self->doStartSession(std::move(streamId), sampleRate, channels, std::move(globalConfig),
                                                std::move(advancedConfig), std::move(engineConfigs),
                                                std::move(selectedEngines)));
}

std::vector<EngineCoordinator::EnginePtr> EngineCoordinator::enginesToStart(
    const std::optional<std::vector<EngineType>>& selected, const std::optional<EngineConfigs>& configs) {
  std::vector<EnginePtr> chosen;
  if (selected && !selected->empty()) {
    for (const auto& engine : engines_) {
      if (std::find(selected->begin(), selected->end(), engine->engineType()) != selected->end()) chosen.push_back(engine);
    }
    log().info(fmt::format("📋 startSession: 启动用户选择的 {} 个引擎: {}", chosen.size(), engineListText(*selected)));
  } else if (configs && !configs->empty()) {
    for (const auto& engine : engines_) {
      if (configs->contains(engine->engineType())) chosen.push_back(engine);
    }
    log().info(fmt::format("📋 startSession: 启动有配置的 {} 个引擎: {}", chosen.size(), engineListText(typesOf(configs))));
  } else {
    chosen = engines_;
    log().info(fmt::format("📋 startSession: 启动所有 {} 个引擎（向后兼容模式）", chosen.size()));
  }
  return chosen;
}

awaitable<void> EngineCoordinator::doStartSession(std::string streamId, int64_t sampleRate, int64_t channels,
                                                  std::optional<GlobalASRConfig> globalConfig,
                                                  std::optional<ASRAdvancedConfig> advancedConfig,
                                                  std::optional<EngineConfigs> engineConfigs,
                                                  std::optional<std::vector<EngineType>> selectedEngines) {
  const std::string id8 = shortId(streamId);
  log().info(fmt::format("🚀🚀🚀 [COORD] startSession ENTERED: streamId={}, engines={}", id8,
                         selectedEngines ? joinedEngineText(*selectedEngines, ",") : "default"));

  const Uuid identity = Uuid::random();
  firstResultReceived_[streamId] = StreamOwner{identity, false};
  startsInFlight_[streamId] += 1;

  co_await doLoadEngines(requestedEngineTypes(selectedEngines, engineConfigs));

  const std::vector<EnginePtr> chosen = enginesToStart(selectedEngines, engineConfigs);
  if (chosen.empty()) {
    log().error(fmt::format("❌ 零引擎启动: selectedEngines={}, engineConfigKeys={}, loaded={}",
                            engineListText(selectedEngines.value_or(std::vector<EngineType>{})),
                            engineListText(typesOf(engineConfigs)),
                            engineListText(std::vector<EngineType>(enabledEngineTypes_.begin(),
                                                                   enabledEngineTypes_.end()))));
    finishStart(streamId);
    throw SharedError::asrEngineUnavailable("所选引擎当前不可用，请在设置中选择其他引擎");
  }

  // A changed key, model or endpoint gives the engine a fresh circuit.
  for (const auto& engine : chosen) {
    const EngineType type = engine->engineType();
    std::optional<EngineStreamConfig> requested;
    if (engineConfigs) {
      if (auto it = engineConfigs->find(type); it != engineConfigs->end()) requested = it->second;
    }
    std::optional<EngineStreamConfig> last;
    if (auto it = lastStreamConfigs_.find(type); it != lastStreamConfigs_.end()) last = it->second;
    if (requested == last) continue;
    co_await healthMonitor_->resetMetrics(type);
    if (requested) {
      lastStreamConfigs_[type] = *requested;
    } else {
      lastStreamConfigs_.erase(type);
    }
  }

  log().info("🔐 [COORD] 跳过阻塞式云端 API Key 预检，直接启动流式引擎");

  TaskGroup<StartReport> group(queue_.executor(), chosen.size());
  for (const auto& engine : chosen) {
    std::optional<EngineStreamConfig> config;
    if (engineConfigs) {
      if (auto it = engineConfigs->find(engine->engineType()); it != engineConfigs->end()) config = it->second;
    }
    group.spawn(startOne(engine, streamId, sampleRate, channels, globalConfig, advancedConfig, config, resultCallback_));
  }
  int started = 0;
  std::map<EngineType, std::exception_ptr> errors;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const StartReport report = co_await group.next();
    const auto name = EngineTypes::displayName(report.engine);
    if (!report.error) {
      ++started;
      activeEnginesPerStream_[streamId].insert(report.engine);
      log().info(fmt::format("✅ [COORD] {} started: streamId={}", name, id8));
    } else {
      errors[report.engine] = report.error;
      log().error(fmt::format("❌ {} session failed", name), report.error);
    }
  }

  if (terminatedDuringStart_.contains(streamId)) {
    const auto inFlight = startsInFlight_.find(streamId);
    if (inFlight == startsInFlight_.end() || inFlight->second == 1) {
      co_await handleStartTerminateRace(streamId, identity);
      co_return;  // not reached: the race always ends in operationCancelled
    }
  }
  if (started > 0) {
    log().info(fmt::format("EngineCoordinator session started: {}, {}/{} engines active", id8, started, chosen.size()));
    finishStart(streamId);
    co_return;
  }
  finishStart(streamId);
  if (errors.size() == 1) {
    try {
      std::rethrow_exception(errors.begin()->second);
    } catch (const SharedError&) {
      throw;
    } catch (...) {
    }
  }
  throw SharedError::asrEngineUnavailable(
      fmt::format("All engines failed to start session: {}", fmt::join(failureSummaries(errors), "; ")));
}

awaitable<void> EngineCoordinator::handleStartTerminateRace(const std::string& streamId, const Uuid& identity) {
  auto ownedByNewerStart = [&] {
    const auto current = streamIdentity(streamId);
    return current && *current != identity;
  };
  if (ownedByNewerStart()) {
    finishStart(streamId);
    throw SharedError::operationCancelled();
  }
  terminatedDuringStart_.erase(streamId);

  std::vector<EnginePtr> late;
  if (auto it = activeEnginesPerStream_.find(streamId); it != activeEnginesPerStream_.end()) {
    for (const auto& engine : engines_) {
      if (it->second.contains(engine->engineType())) late.push_back(engine);
    }
  }
  for (const auto& engine : late) {
    try {
      co_await engine->cancelSession(streamId);
    } catch (...) {
    }
  }
  const WrapperSnapshot snapshot = co_await wrapperSessionSnapshot(streamId);
  if (ownedByNewerStart()) {
    finishStart(streamId);
    throw SharedError::operationCancelled();
  }
  co_await releaseWrapperSessions(streamId, snapshot);
  if (!ownedByNewerStart()) clearStreamState(streamId);
  terminatedDuringStart_.erase(streamId);
  log().notice(fmt::format("🧹 [COORD] start/terminate 竞态: {} 已被终止，就地回收 {} 个迟到启动的引擎", shortId(streamId),
                           late.size()));
  finishStart(streamId);
  throw SharedError::operationCancelled();
}

void EngineCoordinator::finishStart(const std::string& streamId) {
  const auto it = startsInFlight_.find(streamId);
  const int remaining = (it == startsInFlight_.end() ? 1 : it->second) - 1;
  if (remaining <= 0) {
    if (it != startsInFlight_.end()) startsInFlight_.erase(it);
  } else {
    it->second = remaining;
  }
  if (!releaseLocalRuntimesWhenIdle_) return;
  auto release = [](std::weak_ptr<EngineCoordinator> weak) -> awaitable<void> {
    if (auto self = weak.lock()) co_await self->releaseUnusedLocalRuntimesIfIdle();
  };
  asio::co_spawn(queue_.executor(), release(weak_from_this()), logIfThrown("release unused local runtimes"));
}

}  // namespace parlix
