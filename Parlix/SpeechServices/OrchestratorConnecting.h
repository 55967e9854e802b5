// The two roles through which the app holds its orchestrator client: the stream transport
// a stream lease needs, and the connection owner's wider view.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/ASR/AggregationStrategy.h"
#include "Shared/ASR/AsrResult.h"
#include "Shared/ASR/EngineStreamConfig.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Protocols/ProtocolTypes.h"
#include "Shared/Wire/RouteReq.h"

namespace parlix {

// The arguments of one physical stream start, handed on unchanged.
struct ASRStreamStartRequest {
  std::string streamId;
  int64_t sampleRate = 16000;
  std::optional<std::string> engineHint;
  std::optional<std::vector<EngineType>> selectedEngines;
  std::optional<AggregationStrategy> strategy;
  std::optional<bool> aiEnhancement;
  std::optional<std::string> language;
  std::optional<std::map<std::string, EngineStreamConfig>> engineConfigs;
  std::optional<ASRAdvancedConfig> asrAdvancedConfig;

  bool operator==(const ASRStreamStartRequest&) const = default;
};

// What a stream lease needs of the orchestrator: exactly the three stream calls. Every
// call: any thread; the caller resumes on its own executor.
class ASRStreamTransporting {
 public:
  virtual ~ASRStreamTransporting() = default;

  // Returns once the orchestrator accepted the stream.
  virtual awaitable<void> startStream(ASRStreamStartRequest request) = 0;
  // remainingMs: what is left of the caller's stop budget (bounds the wait for the
  // reply); nullopt when there is none. Returns the results of this chunk, maybe none.
  virtual awaitable<std::vector<AsrResult>> pushAudio(std::string streamId, Data pcmData, bool last,
                                                      std::optional<int64_t> remainingMs) = 0;
  virtual awaitable<void> stopStream(std::string streamId) = 0;
};

// The owner's view of an orchestrator client: the stream calls, the connection and the
// small requests. Every call: any thread.
class OrchestratorConnecting : public ASRStreamTransporting {
 public:
  // Told true after every successful connect, false when the current connection is lost
  // and on disconnect(). Runs on the client's queue: hop elsewhere before doing work.
  using ConnectionStateHandler = std::function<void(bool connected)>;

  virtual void setConnectionStateHandler(ConnectionStateHandler handler) = 0;
  // Connected, with a connection and a proxy; the speech bridge does not count.
  virtual awaitable<bool> isControlPlaneReady() = 0;
  virtual awaitable<void> connect() = 0;
  // The connection is gone, pending waiters failed, no attempt or reconnect loop left.
  virtual awaitable<void> disconnect() = 0;
  // A fresh connection and a fresh bridge registration, or the connect error.
  virtual awaitable<void> forceReconnect() = 0;
  // True when the speech bridge is registered (already, or now); false after a failed
  // registration.
  virtual awaitable<bool> ensureASRBridgeReady() = 0;
  // streamId only names the stream in log lines.
  virtual awaitable<RouteResp> route(std::string streamId, std::string text) = 0;
  virtual awaitable<void> ping() = 0;
  // nullopt asks for the default warm-up; an empty list warms nothing in particular.
  virtual awaitable<void> warmupEngines(std::optional<std::vector<EngineType>> selectedEngines) = 0;
  virtual awaitable<void> resetEngineHealth(EngineType engine) = 0;
  virtual awaitable<void> sendFinalize(std::string streamId, EngineType engine) = 0;
};

}  // namespace parlix
