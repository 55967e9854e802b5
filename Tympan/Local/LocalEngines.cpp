// Creating the local model engines and choosing their runtime.
#include "Tympan/Local/LocalEngines.h"

#include <cstdlib>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "Inference/Speech/CpuSpeechRuntime.h"
#include "Shared/Foundation/AppRuntimeContext.h"
#include "Tympan/Local/NemotronASRSwiftStreamingEngineDelegate.h"
#include "Tympan/Local/Qwen3ASRSwiftStreamingEngineDelegate.h"
#include "Tympan/Local/VoxtralASRSwiftStreamingEngineDelegate.h"
#if PARLIX_TEST_BUILD
#include "Inference/Speech/ScriptedSpeechRuntime.h"
#endif

namespace parlix {

std::shared_ptr<ASREngineDelegate> LocalEngines::create(EngineType engineType, LocalEngineContext context) {
  switch (engineType) {
    case EngineType::qwenASRSwiftStreaming:
      return Qwen3ASRSwiftStreamingEngineDelegate::create(engineType, std::move(context));
    case EngineType::nemotronASRSwiftStreaming:
      return NemotronASRSwiftStreamingEngineDelegate::create(engineType, std::move(context));
    case EngineType::voxtralASRSwiftStreaming:
      return VoxtralASRSwiftStreamingEngineDelegate::create(engineType, std::move(context));
    default:
      return nullptr;
  }
}

std::shared_ptr<inference::SpeechModelRuntime> LocalEngines::processRuntime(asio::any_io_executor executor) {
  static std::mutex mutex;
  static std::shared_ptr<inference::SpeechModelRuntime> runtime;
  std::lock_guard lock(mutex);
  if (runtime) return runtime;
#if PARLIX_TEST_BUILD
  const char* script = std::getenv(kTestScriptVariable);
  if (script != nullptr && *script != '\0' && AppRuntimeContext::current().isHostedByXCTest()) {
    runtime = std::make_shared<inference::ScriptedSpeechRuntime>(std::move(executor),
                                                                 inference::SpeechScript::load(script));
    return runtime;
  }
#endif
  (void)executor;
  runtime = std::make_shared<inference::CpuSpeechRuntime>();
  return runtime;
}

asio::any_io_executor LocalEngines::processWorker() {
  // Kept for the process: engines created from it live as long.
  static auto* pool = new asio::thread_pool(2);
  return pool->get_executor();
}

}  // namespace parlix
