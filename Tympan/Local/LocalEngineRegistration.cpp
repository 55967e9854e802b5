// Registration of the local model engines.
#include "Tympan/Local/LocalEngineRegistration.h"

#include "Tympan/Local/LocalEngines.h"
#include "Tympan/Wrapper/NormalizingEngineWrapper.h"

namespace parlix {
namespace {

// A builder starts a coroutine that holds copies of what it needs.
awaitable<std::shared_ptr<SpeechRecognitionEngine>> buildLocalEngine(EngineType engineType,
                                                                   asio::any_io_executor executor) {
  LocalEngineContext context{executor, LocalEngines::processWorker(), LocalEngines::processRuntime(executor)};
  co_return NormalizingEngineWrapper::make(executor, LocalEngines::create(engineType, std::move(context)));
}

}  // namespace

void registerLocalEngines(EngineRegistry& registry, asio::any_io_executor executor) {
  for (const EngineType engineType : {EngineType::qwenASRSwiftStreaming, EngineType::nemotronASRSwiftStreaming,
                                      EngineType::voxtralASRSwiftStreaming}) {
    registry.setBuilder(engineType, [engineType, executor] { return buildLocalEngine(engineType, executor); });
  }
}

}  // namespace parlix
