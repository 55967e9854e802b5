// OrchestratorProtocol: what Nexilo exports to the app, and the app's proxy of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Protocols/ProtocolSupport.h"

namespace parlix {

// The metadata entry on every AsrResult of a stream whose text lacks some of its audio:
// the milliseconds lost when the speech service restarted under the stream and not all of
// the stream could be given to it again.
inline constexpr std::string_view kAudioLostMetadataKey = "audio_lost_ms";

// Implemented by Nexilo's one exported object and by OrchestratorProxy. Every method
// answers its reply exactly once (Reply enforces it); methods run on the calling
// connection's thread and must not block: work that waits goes to a task that answers
// later. Data arguments and replies carry the JSON bytes of the named records, except
// pcmData (raw PCM).
class OrchestratorProtocol {
 public:
  virtual ~OrchestratorProtocol() = default;

  // request: StartStreamReq.
  virtual void startStream(Data request, Reply<> reply) = 0;
  // Replies the JSON array of AsrResult.
  virtual void pushAudioRaw(std::string streamId, Data pcmData, bool last, std::int64_t remainingMs,
                            Reply<std::optional<Data>> reply) = 0;
  virtual void stopStream(std::string streamId, Reply<> reply) = 0;
  // request: RouteReq; replies RouteResp.
  virtual void route(Data request, Reply<std::optional<Data>> reply) = 0;
  virtual void pingWithReply(Reply<> reply) = 0;
  virtual void testString(std::string text, Reply<> reply) = 0;
  // Tympan's anonymous listener endpoint. Accepted only from the app.
  virtual void registerASREndpoint(ListenerEndpoint endpoint, Reply<> reply) = 0;
  virtual void testData(Data data, Reply<std::int64_t> reply) = 0;
  virtual void resetEngineHealth(std::string engineRaw, Reply<> reply) = 0;
  virtual void sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) = 0;
  virtual void warmupEnginesWithReply(Reply<> reply) = 0;
  virtual void warmupEngines(std::optional<std::vector<std::string>> engines, Reply<> reply) = 0;

  static const ProtocolTable<OrchestratorProtocol>& table();
};

// The app's view of Nexilo over one connection. Any thread.
class OrchestratorProxy final : public OrchestratorProtocol, public RemoteProxy<OrchestratorProtocol> {
 public:
  using RemoteProxy::RemoteProxy;

  void startStream(Data request, Reply<> reply) override;
  void pushAudioRaw(std::string streamId, Data pcmData, bool last, std::int64_t remainingMs,
                    Reply<std::optional<Data>> reply) override;
  void stopStream(std::string streamId, Reply<> reply) override;
  void route(Data request, Reply<std::optional<Data>> reply) override;
  void pingWithReply(Reply<> reply) override;
  void testString(std::string text, Reply<> reply) override;
  void registerASREndpoint(ListenerEndpoint endpoint, Reply<> reply) override;
  void testData(Data data, Reply<std::int64_t> reply) override;
  void resetEngineHealth(std::string engineRaw, Reply<> reply) override;
  void sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) override;
  void warmupEnginesWithReply(Reply<> reply) override;
  void warmupEngines(std::optional<std::vector<std::string>> engines, Reply<> reply) override;
};

}  // namespace parlix
