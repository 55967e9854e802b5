// The coordinator's creation, banner, registry loading and small state operations.
#include "Tympan/Service/EngineCoordinator.h"

#include <algorithm>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/System/SystemCapabilities.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Service/EngineListText.h"

namespace parlix {

namespace {
const AppLogger& log() { return AppLogger::asr(); }
}  // namespace

EngineCoordinator::EngineCoordinator(asio::any_io_executor executor, AggregationStrategy aggregationStrategy,
                                     EngineRegistry registry)
    : queue_(executor, "com.tovan.parlix.asr.engine-coordinator"),
      registry_(std::move(registry)),
      aggregationStrategy_(aggregationStrategy),
      healthMonitor_(std::make_shared<EngineHealthMonitor>(executor)) {}

awaitable<std::shared_ptr<EngineCoordinator>> EngineCoordinator::create(asio::any_io_executor executor,
                                                                       AggregationStrategy aggregationStrategy,
                                                                       EngineRegistry registry) {
  std::shared_ptr<EngineCoordinator> coordinator(
      new EngineCoordinator(std::move(executor), aggregationStrategy, std::move(registry)));
  co_await onQueue(coordinator->queue_, coordinator->logInitBanner());
  co_return coordinator;
}

std::string EngineCoordinator::shortId(const std::string& streamId) {
  return std::string(UnicodeText::prefix(streamId, 8));
}

awaitable<void> EngineCoordinator::logInitBanner() {
  std::vector<std::string> lines{
      "=== EngineCoordinator Initialized ===",
      "Aggregation Strategy: " + std::string(AggregationStrategies::rawValue(aggregationStrategy_)),
      fmt::format("Loaded Engines: {} (lazy)", engines_.size()),
  };
  std::vector<EngineType> enabled(enabledEngineTypes_.begin(), enabledEngineTypes_.end());
  std::stable_sort(enabled.begin(), enabled.end(), EngineTypes::lessByPriority);
  for (EngineType engine : enabled) {
    lines.push_back(
        fmt::format("  ✅ {} (priority: {})", EngineTypes::displayName(engine), EngineTypes::priority(engine)));
  }
  if (engines_.empty()) lines.emplace_back("  ℹ️  Engines load on first startSession/preload");
  lines.push_back("System Version: " + SystemCapabilities::systemVersionString());
  lines.emplace_back(38, '=');
  log().info(fmt::format("{}", fmt::join(lines, "\n")));
  co_return;
}

awaitable<std::vector<EngineType>> EngineCoordinator::availableEngineTypes() {
  std::vector<EngineType> available;
  for (const auto& row : registry_.descriptors()) {
    if (registry_.isAvailable(row.engineType)) available.push_back(row.engineType);
  }
  std::stable_sort(available.begin(), available.end(), EngineTypes::lessByPriority);
  co_return available;
}

awaitable<std::shared_ptr<SpeechRecognitionEngine>> EngineCoordinator::makeEngine(EngineType engine) {
  const EngineDescriptor* row = registry_.descriptor(engine);
  if (!row) throw SharedError::asrEngineUnavailable("Engine not registered: " + std::string(EngineTypes::rawValue(engine)));
  auto built = co_await row->builder();
  if (!built) throw SharedError::asrEngineUnavailable("Engine not registered: " + std::string(EngineTypes::rawValue(engine)));
  co_return built;
}

awaitable<void> EngineCoordinator::loadEngines(std::optional<std::set<EngineType>> requested) {
  auto self = shared_from_this();
  co_await onQueue(queue_, self->doLoadEngines(std::move(requested)));
}

awaitable<void> EngineCoordinator::doLoadEngines(std::optional<std::set<EngineType>> requested) {
  const std::vector<EngineType> available = co_await availableEngineTypes();
  std::vector<EngineType> toLoad;
  for (EngineType engine : available) {
    if (enabledEngineTypes_.contains(engine) || engineOfType(engine)) continue;
    if (requested && !requested->contains(engine)) continue;
    toLoad.push_back(engine);
  }
  if (toLoad.empty()) co_return;

  const std::string requestedText =
      requested ? engineListText(std::vector<EngineType>(requested->begin(), requested->end())) : R"(["all"])";
  log().info(fmt::format("Loading engines, requested={}, types={}", requestedText, engineListText(toLoad)));

  for (EngineType engine : toLoad) {
    const auto name = EngineTypes::displayName(engine);
    EnginePtr built;
    try {
      built = co_await makeEngine(engine);
    } catch (...) {
      log().error(fmt::format("❌ Failed to load engine: {}", name), std::current_exception());
      continue;
    }
    bool available = false;
    try {
      available = co_await built->isAvailable();
    } catch (...) {
      available = false;
    }
    if (!available) {
      log().warning(fmt::format("⚠️  Engine not available: {}", name));
      continue;
    }
    // An overlapping load (a preload beside a start) may have registered the type while
    // this one awaited; the registry keeps the first engine of a type.
    if (engineOfType(engine)) continue;
    engines_.push_back(built);
    enabledEngineTypes_.insert(engine);
    log().info(fmt::format("✅ Engine loaded: {}", name));
  }
  log().info(fmt::format("Total engines loaded: {}/{}", engines_.size(), available.size()));
}

std::optional<std::set<EngineType>> EngineCoordinator::requestedEngineTypes(
    const std::optional<std::vector<EngineType>>& selected, const std::optional<EngineConfigs>& configs) {
  if (selected && !selected->empty()) return std::set<EngineType>(selected->begin(), selected->end());
  if (configs && !configs->empty()) {
    std::set<EngineType> out;
    for (const auto& [engine, config] : *configs) out.insert(engine);
    return out;
  }
  return std::nullopt;
}

awaitable<void> EngineCoordinator::setOnFirstResult(FirstResultHandler handler) {
  auto self = shared_from_this();
  auto body = [](std::shared_ptr<EngineCoordinator> self, FirstResultHandler handler) -> awaitable<void> {
    self->onFirstResult_ = std::move(handler);
    co_return;
  };
  co_await onQueue(queue_, body(self, std::move(handler)));
}

awaitable<void> EngineCoordinator::setResultCallback(ResultCallback callback) {
  auto self = shared_from_this();
  auto body = [](std::shared_ptr<EngineCoordinator> self, ResultCallback callback) -> awaitable<void> {
    self->resultCallback_ = callback;
    const auto engines = self->engines_;
    for (const auto& engine : engines) co_await engine->setResultCallback(callback);
  };
  co_await onQueue(queue_, body(self, std::move(callback)));
}

awaitable<std::set<EngineType>> EngineCoordinator::enabledEngineTypes() {
  auto self = shared_from_this();
  auto body = [](std::shared_ptr<EngineCoordinator> self) -> awaitable<std::set<EngineType>> {
    co_return self->enabledEngineTypes_;
  };
  co_return co_await onQueue(queue_, body(self));
}

awaitable<std::size_t> EngineCoordinator::engineCount() {
  auto self = shared_from_this();
  auto body = [](std::shared_ptr<EngineCoordinator> self) -> awaitable<std::size_t> { co_return self->engines_.size(); };
  co_return co_await onQueue(queue_, body(self));
}

awaitable<std::optional<std::set<EngineType>>> EngineCoordinator::activeEngineTypes(std::string streamId) {
  auto self = shared_from_this();
  auto body = [](std::shared_ptr<EngineCoordinator> self,
                 std::string streamId) -> awaitable<std::optional<std::set<EngineType>>> {
    const auto it = self->activeEnginesPerStream_.find(streamId);
    if (it == self->activeEnginesPerStream_.end()) co_return std::nullopt;
    co_return it->second;
  };
  co_return co_await onQueue(queue_, body(self, std::move(streamId)));
}

void EngineCoordinator::clearStreamState(const std::string& streamId) {
  firstResultReceived_.erase(streamId);
  activeEnginesPerStream_.erase(streamId);
}

void EngineCoordinator::removeActiveEngine(EngineType engine, const std::string& streamId) {
  const auto it = activeEnginesPerStream_.find(streamId);
  if (it != activeEnginesPerStream_.end()) it->second.erase(engine);
}

std::optional<Uuid> EngineCoordinator::streamIdentity(const std::string& streamId) const {
  const auto it = firstResultReceived_.find(streamId);
  if (it == firstResultReceived_.end()) return std::nullopt;
  return it->second.identity;
}

EngineCoordinator::EnginePtr EngineCoordinator::engineOfType(EngineType engine) const {
  for (const auto& e : engines_) {
    if (e->engineType() == engine) return e;
  }
  return nullptr;
}

std::vector<std::string> EngineCoordinator::failureSummaries(const std::map<EngineType, std::exception_ptr>& errors) {
  std::vector<std::string> out;
  for (const auto& [engine, error] : errors) {
    out.push_back(fmt::format("{}: {}", EngineTypes::rawValue(engine), describe(error)));
  }
  return out;
}

}  // namespace parlix
