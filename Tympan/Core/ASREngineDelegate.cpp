// Default behaviours of the streaming engine contract.
#include "Tympan/Core/ASREngineDelegate.h"

namespace parlix {

awaitable<void> ASREngineDelegate::shutdownRuntime() { co_return; }

awaitable<void> ASREngineDelegate::preloadRuntime() { co_return; }

awaitable<void> ASREngineDelegate::setApiKey(std::string, std::string) { co_return; }

awaitable<void> ASREngineDelegate::setStreamConfig(EngineStreamConfig config, std::string sessionId) {
  if (config.apiKey.empty()) co_return;
  co_await setApiKey(std::move(config.apiKey), std::move(sessionId));
}

awaitable<void> ASREngineDelegate::setResultCallback(ResultCallback) { co_return; }

awaitable<void> ASREngineDelegate::sendFinalize(std::string) { co_return; }

}  // namespace parlix
