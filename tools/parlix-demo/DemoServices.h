// The two small services of the demo: a speech service that "recognises" by counting
// bytes, and an orchestrator that forwards audio to it through a registered endpoint.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/IPC/Listener.h"
#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix::demo {

inline constexpr const char* kAsrName = "com.tovan.parlix.demo.asr";
inline constexpr const char* kOrchestratorName = "com.tovan.parlix.demo.orchestrator";

// Serves `name` from this process until no client has been connected for `idleMs`.
// `object` is exported on the named listener and, when `anonymous` is given, on an
// anonymous one too. Returns the exit status.
int runService(const std::string& name, std::shared_ptr<platform::IncomingHandler> object,
               const std::shared_ptr<platform::Listener>& anonymous, int idleMs);

class DemoAsr final : public TympanProtocol {
 public:
  ListenerEndpoint endpoint;

  void recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t sampleRate, std::optional<std::string>,
                             std::optional<std::vector<std::string>>, std::optional<std::string>, bool,
                             std::optional<std::string>, std::optional<Data>, std::optional<Data>, bool last,
                             std::int64_t, Reply<std::optional<Data>> reply) override;
  void cancelRecognition(std::string, Reply<> reply) override { reply(); }
  void getStatusWithReply(Reply<std::optional<Data>> reply) override { reply(Data{}); }
  void getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) override { reply(endpoint); }
  void resetEngineHealth(std::string, Reply<> reply) override { reply(); }
  void preloadLocalEnginesWithReply(Reply<> reply) override { reply(); }
  void preloadLocalEngines(std::vector<std::string>, Reply<> reply) override { reply(); }
  void setApiKeys(Data, Reply<> reply) override { reply(); }
  void startSessionWithStreamId(std::string, std::int64_t, std::optional<std::string>,
                                std::optional<std::vector<std::string>>, std::optional<std::string>,
                                std::optional<std::string>, std::optional<Data>, std::optional<Data>,
                                Reply<> reply) override {
    reply();
  }
  void sendFinalizeWithStreamId(std::string, std::string, Reply<> reply) override { reply(); }

 private:
  std::atomic<std::int64_t> heardBytes_{0};
};

class DemoOrchestrator final : public OrchestratorProtocol {
 public:
  void startStream(Data, Reply<> reply) override { reply(); }
  void pushAudioRaw(std::string streamId, Data pcmData, bool last, std::int64_t remainingMs,
                    Reply<std::optional<Data>> reply) override;
  void stopStream(std::string, Reply<> reply) override { reply(); }
  void route(Data, Reply<std::optional<Data>> reply) override { reply(std::nullopt); }
  void pingWithReply(Reply<> reply) override { reply(); }
  void testString(std::string, Reply<> reply) override { reply(); }
  void registerASREndpoint(ListenerEndpoint endpoint, Reply<> reply) override;
  void testData(Data data, Reply<std::int64_t> reply) override { reply(static_cast<std::int64_t>(data.size())); }
  void resetEngineHealth(std::string, Reply<> reply) override { reply(); }
  void sendFinalizeWithStreamId(std::string, std::string, Reply<> reply) override { reply(); }
  void warmupEnginesWithReply(Reply<> reply) override { reply(); }
  void warmupEngines(std::optional<std::vector<std::string>>, Reply<> reply) override { reply(); }

 private:
  std::mutex mutex_;
  std::shared_ptr<TympanProxy> asr_;  // through the registered endpoint
};

}  // namespace parlix::demo
