// The test-only switches of the Tympan executable, read from its environment in test
// builds (never linked into other builds):
//
//   PARLIX_TEST_TYMPAN_ENGINES  a JSON object of engine identifier → test engine
//       behaviour (see TestEngineBehavior), e.g. {"deepgram":{},"soniox":{"processDelayMs":20}}.
//       Those engine types are served by deterministic test engines through the real
//       registry, and only they count as available. Their text is derived from the audio
//       (TestEngine::transcriptFor gives the text a stream of chunks ends with).
//   PARLIX_TEST_TYMPAN_TIMING   a JSON object of milliseconds, every key optional:
//       {"idleTickMs": 10000, "idleTimeoutMs": 30000, "runtimeShutdownGraceMs": 10000,
//        "coordinatorReadyWaitMs": 10000, "coordinatorDelayMs": 0, "sessionReadyTimeoutMs": 5000}
//       idleTick/idleTimeout make the idle exit (status 0) fast; coordinatorDelayMs holds
//       the engine coordinator back so requests meet a service still starting.
//
// Any other environment leaves the product behaviour.
#pragma once

#include "Shared/Foundation/Asio.h"
#include "Tympan/Service/EngineRegistry.h"
#include "Tympan/Service/Tympan.h"

namespace parlix {

struct TympanTestSettings {
  static constexpr const char* kEnginesVariable = "PARLIX_TEST_TYMPAN_ENGINES";
  static constexpr const char* kTimingVariable = "PARLIX_TEST_TYMPAN_TIMING";

  // Applies what the environment sets; throws SharedError::decodingFailed for a value
  // that is not of the form above.
  static void applyFromEnvironment(EngineRegistry& registry, TympanOptions& options, asio::any_io_executor executor);
  // The timing JSON on its own.
  static void applyTiming(std::string_view json, TympanOptions& options);
};

}  // namespace parlix
