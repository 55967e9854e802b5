// An engine the coordinator can finalize: the normalising adapter of a streaming engine
// and the adapter of a platform recogniser.
#pragma once

#include <string>

#include "Shared/Foundation/Asio.h"
#include "Shared/Wire/FinalizeResult.h"
#include "Tympan/Core/SpeechRecognitionEngine.h"

namespace parlix {

// The coordinator finds an engine's finalize through this class; an engine of the
// registry that is not one cannot be finalized. All methods: any thread.
class FinalizingEngine : public SpeechRecognitionEngine {
 public:
  // Ends the session's input and waits at most timeoutSeconds for its final results. A
  // failure may come back as a failed status or be thrown.
  virtual awaitable<FinalizeResult> finalizeSession(std::string sessionId, double timeoutSeconds) = 0;
};

}  // namespace parlix
