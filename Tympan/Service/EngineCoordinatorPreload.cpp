// Warming local model runtimes ahead of dictation, and switching their residency.
#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Tympan/Service/EngineCoordinator.h"
#include "Tympan/Service/EngineListText.h"

namespace parlix {

awaitable<void> EngineCoordinator::preloadLocalEngines(std::optional<std::set<EngineType>> selection) {
  auto self = shared_from_this();
  co_await onQueue(queue_, self->doPreloadLocalEngines(std::move(selection)));
}

awaitable<void> EngineCoordinator::doPreloadLocalEngines(std::optional<std::set<EngineType>> selection) {
  const auto isLocal = [](EngineType e) { return EngineTypes::isLocalMLXEngine(e); };
  if (selection && std::none_of(selection->begin(), selection->end(), isLocal)) {
    releaseLocalRuntimesWhenIdle_ = true;
    co_await doReleaseUnusedLocalRuntimesIfIdle();
    co_return;
  }
  releaseLocalRuntimesWhenIdle_ = false;
  // No warm-up while a stream starts or has engines working.
  if (!startsInFlight_.empty()) co_return;
  for (const auto& [stream, active] : activeEnginesPerStream_) {
    if (!active.empty()) co_return;
  }

  const std::vector<EngineType> available = co_await availableEngineTypes();
  std::set<EngineType> targets;
  for (EngineType engine : available) {
    if (!isLocal(engine)) continue;
    if (selection) {
      if (selection->contains(engine)) targets.insert(engine);
    } else if (const auto* row = registry_.descriptor(engine);
               row && row->productionTier == EngineProductionTier::production) {
      targets.insert(engine);
    }
  }
  co_await doLoadEngines(targets);

  int preloaded = 0;
  int skipped = 0;
  const auto engines = engines_;
  for (const auto& engine : engines) {
    // A later preload with a non-local selection stops this walk.
    if (releaseLocalRuntimesWhenIdle_) break;
    auto wrapper = std::dynamic_pointer_cast<WrappedStreamingEngine>(engine);
    if (!wrapper) continue;
    if (!targets.contains(wrapper->engineType())) {
      ++skipped;
      continue;
    }
    std::exception_ptr failure;
    try {
      co_await wrapper->preloadRuntime();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      AppLogger::asr().warning(fmt::format("⚠️ [COORD] 引擎预加载失败: {} — {}",
                                           EngineTypes::displayName(wrapper->engineType()), describe(failure)));
    } else {
      ++preloaded;
    }
  }
  co_await doReleaseUnusedLocalRuntimesIfIdle();
  AppLogger::asr().info(fmt::format("🔥 [COORD] local engine preload complete: scope={}, targets={}, preloaded={}, skipped={}",
                                    selection ? "selected" : "production",
                                    engineListText(std::vector<EngineType>(targets.begin(), targets.end())), preloaded,
                                    skipped));
}

}  // namespace parlix
