// The interface through which the engine coordinator drives every engine, and the
// interface of the platform recognisers that keep their own sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/ASR/EngineStreamConfig.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/ASR/GlobalASRConfig.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Wire/FinalizeResult.h"
#include "Shared/Wire/RecognitionConfig.h"
#include "Shared/Wire/RecognitionResult.h"

namespace parlix {

// Every engine the coordinator holds: the normalising adapter around a streaming engine,
// or the adapter around a platform recogniser. Implementations serialise their own calls
// on their SerialQueue. All methods: any thread.
//
// The coordinator relies on: an error thrown by a session operation meaning this engine
// failed for that stream; cancelSession stopping the engine's session (its errors are
// ignored); each setter storing its value for the stream before startSession is called.
class SpeechRecognitionEngine {
 public:
  using ResultCallback = std::function<awaitable<void>(RecognitionResult result)>;

  virtual ~SpeechRecognitionEngine() = default;

  virtual EngineType engineType() const = 0;
  virtual awaitable<bool> isAvailable() = 0;
  virtual awaitable<void> startSession(std::string streamId, int64_t sampleRate, int64_t channels) = 0;
  virtual awaitable<std::vector<RecognitionResult>> processAudio(std::string streamId, std::vector<uint8_t> pcmData) = 0;
  virtual awaitable<void> endSession(std::string streamId) = 0;
  virtual awaitable<void> cancelSession(std::string streamId) = 0;
  // Default: nothing. The callback may be called from any thread.
  virtual awaitable<void> setResultCallback(ResultCallback callback);
  virtual awaitable<void> setStreamConfig(std::optional<EngineStreamConfig> config, std::string streamId) = 0;
  virtual awaitable<void> setAdvancedConfig(std::optional<ASRAdvancedConfig> config, std::string streamId) = 0;
  virtual awaitable<void> setGlobalConfig(std::optional<GlobalASRConfig> config, std::string streamId) = 0;
};

// A platform recogniser that keeps its own sessions and hands results back in batches:
// every push returns what arrived since the previous one, and finalize returns one
// FinalizeResult. Its only caller is the unified engine adapter. Implementations
// serialise their own calls; engineType() is readable without entering the queue.
class UnifiedASREngine {
 public:
  virtual ~UnifiedASREngine() = default;

  virtual EngineType engineType() const = 0;
  virtual awaitable<bool> isAvailable() = 0;
  virtual awaitable<void> startSession(std::string sessionId, RecognitionConfig config) = 0;
  virtual awaitable<std::vector<RecognitionResult>> pushAudio(std::string sessionId, std::vector<uint8_t> data) = 0;
  // Throws only for a session it does not hold; every other end of a session, a failed
  // recognition included, comes back inside the result.
  virtual awaitable<FinalizeResult> finalize(std::string sessionId, double timeoutSeconds) = 0;
  // Never throws.
  virtual awaitable<void> cancel(std::string sessionId) = 0;
  virtual awaitable<bool> checkAvailability() = 0;
};

}  // namespace parlix
