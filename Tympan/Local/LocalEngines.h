// The local model engines as the speech service creates them: the engine of a type, and
// the speech-model runtime they share in this process.
#pragma once

#include <memory>

#include "Shared/ASR/EngineType.h"
#include "Tympan/Core/ASREngineDelegate.h"
#include "Tympan/Local/LocalEngineSupport.h"

namespace parlix {

// Stateless; any thread.
struct LocalEngines {
  // Test builds only: a script file for the scripted runtime (SpeechScript), honoured
  // only in a process that a test runner hosts.
  static constexpr const char* kTestScriptVariable = "PARLIX_TEST_SPEECH_SCRIPT";

  // The Nemotron, Qwen3-ASR or Voxtral engine for its type on the context; nullptr for
  // every other engine type.
  static std::shared_ptr<ASREngineDelegate> create(EngineType engineType, LocalEngineContext context);

  // The runtime the local engines of this process share, made on first use: the CPU
  // runtime, or in a test build hosted by a test runner the scripted runtime of the file
  // named by kTestScriptVariable (its delayed events run on `executor`). Throws
  // InferenceError for a script that cannot be read.
  static std::shared_ptr<inference::SpeechModelRuntime> processRuntime(asio::any_io_executor executor);
  // The worker threads of the runtime's blocking work in this process (two), made on
  // first use and kept for the process.
  static asio::any_io_executor processWorker();
};

}  // namespace parlix
