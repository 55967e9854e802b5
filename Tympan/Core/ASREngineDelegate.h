// The contract every streaming recognition engine of the speech service implements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/EngineStreamConfig.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/ASR/GlobalASRConfig.h"
#include "Shared/Foundation/Asio.h"
#include "Tympan/Core/RawEngineResult.h"

namespace parlix {

// A streaming engine (cloud WebSocket or local model). Owned by the engine coordinator,
// which drives it only through its normalising adapter. Every implementation serialises
// its own calls: public coroutines run their bodies on the engine's SerialQueue (see
// SerialQueue.h), so one engine's operations never overlap. All methods: any thread.
class ASREngineDelegate {
 public:
  // Called by the engine from any of its tasks for every pushed result; the receiver must
  // not assume it runs on the engine's queue.
  using ResultCallback = std::function<awaitable<void>(std::string sessionId, RawEngineResult result)>;

  virtual ~ASREngineDelegate() = default;

  virtual EngineType engineType() const = 0;
  // Opens a session named by the stream id; a failed connect throws.
  virtual awaitable<void> connect(std::string sessionId, GlobalASRConfig config) = 0;
  // One chunk of 16-bit little-endian mono PCM at the stream's rate; nullopt when nothing
  // is ready.
  virtual awaitable<std::optional<RawEngineResult>> sendAudio(std::string sessionId, std::vector<uint8_t> data) = 0;
  // Ends the session's input and waits at most timeoutSeconds for its final result.
  virtual awaitable<std::optional<RawEngineResult>> finalize(std::string sessionId, double timeoutSeconds) = 0;
  // Frees what belongs to the session; never throws.
  virtual awaitable<void> close(std::string sessionId) = 0;

  // Frees a loaded local model runtime. Default: nothing.
  virtual awaitable<void> shutdownRuntime();
  // Loads a local model or pre-opens a connection ahead of the first session. Default: nothing.
  virtual awaitable<void> preloadRuntime();
  // Default: nothing.
  virtual awaitable<void> setApiKey(std::string apiKey, std::string sessionId);
  // Default: hands a non-empty apiKey to setApiKey and ignores the rest.
  virtual awaitable<void> setStreamConfig(EngineStreamConfig config, std::string sessionId);
  // Default: nothing.
  virtual awaitable<void> setResultCallback(ResultCallback callback);
  // Default: pullOnly.
  virtual PartialDeliveryStrategy partialDeliveryStrategy() const { return PartialDeliveryStrategy::pullOnly; }
  // Asks the engine to hand over what it holds as final now, without closing the session.
  // Default: returns at once.
  virtual awaitable<void> sendFinalize(std::string sessionId);
};

}  // namespace parlix
