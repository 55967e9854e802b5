// The normalising adapter around one streaming engine, as the engine coordinator sees it.
#pragma once

#include <optional>
#include <string>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Uuid.h"
#include "Tympan/Core/FinalizingEngine.h"

namespace parlix {

// Besides the engine interface and finalize, the adapter forwards the engine-side
// finalize request and the runtime operations, and keeps one session context per
// stream whose identity lets the coordinator release a stream's context without
// touching a newer session of the same stream id. All methods: any thread.
class WrappedStreamingEngine : public FinalizingEngine {
 public:
  // Asks the engine to hand over what it holds as final now, without closing the
  // session; the engine's error propagates.
  virtual awaitable<void> sendFinalize(std::string sessionId) = 0;
  // Loads a local model or pre-opens a connection; nothing for engines without a runtime.
  virtual awaitable<void> preloadRuntime() = 0;
  // Frees a local runtime; nothing for other engines. Never throws.
  virtual awaitable<void> shutdownRuntime() = 0;
  // The identity of the session context held for the stream, nullopt when none is held.
  virtual awaitable<std::optional<Uuid>> sessionIdentity(std::string sessionId) = 0;
  // Drops the stream's context when its identity equals `identity` (two absent ones are
  // equal) and answers true; otherwise keeps it and answers true only when none is held.
  virtual awaitable<bool> releaseSession(std::string sessionId, std::optional<Uuid> identity) = 0;
};

}  // namespace parlix
