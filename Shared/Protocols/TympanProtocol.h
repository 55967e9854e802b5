// TympanProtocol: what Tympan exports to the app and to Nexilo, and their proxy of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Protocols/ProtocolSupport.h"

namespace parlix {

// Implemented by Tympan's one exported object (on its named and its anonymous
// listener) and by TympanProxy. Every method answers its reply exactly once; methods
// run on the calling connection's thread and must not block. engineConfigsData and
// asrAdvancedConfigData carry the JSON of the per-engine configuration records,
// pcmData raw PCM.
class TympanProtocol {
 public:
  virtual ~TympanProtocol() = default;

  // Replies the JSON array of AsrResult, or an error.
  virtual void recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t sampleRate,
                                     std::optional<std::string> engineHint,
                                     std::optional<std::vector<std::string>> selectedEngines,
                                     std::optional<std::string> strategy, bool aiEnhancement,
                                     std::optional<std::string> language, std::optional<Data> engineConfigsData,
                                     std::optional<Data> asrAdvancedConfigData, bool last, std::int64_t remainingMs,
                                     Reply<std::optional<Data>> reply) = 0;
  virtual void cancelRecognition(std::string streamId, Reply<> reply) = 0;
  // The status probe replies present but empty data (zero bytes), which is not the
  // same as absent data.
  virtual void getStatusWithReply(Reply<std::optional<Data>> reply) = 0;
  virtual void getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) = 0;
  virtual void resetEngineHealth(std::string engineRaw, Reply<> reply) = 0;
  virtual void preloadLocalEnginesWithReply(Reply<> reply) = 0;
  virtual void preloadLocalEngines(std::vector<std::string> engines, Reply<> reply) = 0;
  // keys: JSON map of engine identifier to API key. Accepted only from the app.
  virtual void setApiKeys(Data keys, Reply<> reply) = 0;
  virtual void startSessionWithStreamId(std::string streamId, std::int64_t sampleRate,
                                        std::optional<std::string> engineHint,
                                        std::optional<std::vector<std::string>> selectedEngines,
                                        std::optional<std::string> strategy, std::optional<std::string> language,
                                        std::optional<Data> engineConfigsData,
                                        std::optional<Data> asrAdvancedConfigData, Reply<> reply) = 0;
  virtual void sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) = 0;

  static const ProtocolTable<TympanProtocol>& table();
};

// A client's view of Tympan over one connection. Any thread.
class TympanProxy final : public TympanProtocol, public RemoteProxy<TympanProtocol> {
 public:
  using RemoteProxy::RemoteProxy;

  void recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t sampleRate,
                             std::optional<std::string> engineHint,
                             std::optional<std::vector<std::string>> selectedEngines,
                             std::optional<std::string> strategy, bool aiEnhancement, std::optional<std::string> language,
                             std::optional<Data> engineConfigsData, std::optional<Data> asrAdvancedConfigData,
                             bool last, std::int64_t remainingMs, Reply<std::optional<Data>> reply) override;
  void cancelRecognition(std::string streamId, Reply<> reply) override;
  void getStatusWithReply(Reply<std::optional<Data>> reply) override;
  void getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) override;
  void resetEngineHealth(std::string engineRaw, Reply<> reply) override;
  void preloadLocalEnginesWithReply(Reply<> reply) override;
  void preloadLocalEngines(std::vector<std::string> engines, Reply<> reply) override;
  void setApiKeys(Data keys, Reply<> reply) override;
  void startSessionWithStreamId(std::string streamId, std::int64_t sampleRate, std::optional<std::string> engineHint,
                                std::optional<std::vector<std::string>> selectedEngines,
                                std::optional<std::string> strategy, std::optional<std::string> language,
                                std::optional<Data> engineConfigsData, std::optional<Data> asrAdvancedConfigData,
                                Reply<> reply) override;
  void sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) override;
};

}  // namespace parlix
