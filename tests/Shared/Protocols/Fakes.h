// Fake exported objects of the three protocols: they record what reached them and
// answer as a test tells them.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Protocols/RefinexProtocol.h"
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix::test {

class Recorder {
 public:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeTympan : public TympanProtocol, public Recorder {
 public:
  ListenerEndpoint endpoint;
  std::optional<SharedError> cancelError;
  std::vector<std::string> lastSelectedEngines;
  bool sawAdvancedConfig = false;
  bool sawEngineConfigs = false;

  void recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t sampleRate,
                             std::optional<std::string> engineHint,
                             std::optional<std::vector<std::string>> selectedEngines, std::optional<std::string>,
                             bool aiEnhancement, std::optional<std::string> language,
                             std::optional<Data> engineConfigsData, std::optional<Data> asrAdvancedConfigData, bool last,
                             std::int64_t remainingMs, Reply<std::optional<Data>> reply) override {
    record("recognize " + streamId + " " + std::to_string(pcmData.size()) + " " + std::to_string(sampleRate) + " " +
           engineHint.value_or("-") + " " + (aiEnhancement ? "ai" : "noai") + " " + language.value_or("-") + " " +
           (last ? "last" : "more") + " " + std::to_string(remainingMs));
    lastSelectedEngines = selectedEngines.value_or(std::vector<std::string>{"<absent>"});
    sawEngineConfigs = engineConfigsData.has_value();
    sawAdvancedConfig = asrAdvancedConfigData.has_value();
    reply(dataFrom(R"([{"text":"hello"}])"));
  }
  void cancelRecognition(std::string streamId, Reply<> reply) override {
    record("cancel " + streamId);
    if (cancelError) {
      reply.fail(cancelError->nsError());
    } else {
      reply();
    }
  }
  void getStatusWithReply(Reply<std::optional<Data>> reply) override {
    record("status");
    reply(Data{});  // present, zero bytes
  }
  void getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) override {
    record("endpoint");
    reply(endpoint);
  }
  void resetEngineHealth(std::string engineRaw, Reply<> /*reply*/) override {
    record("reset " + engineRaw);
    // Dropped without an answer: the client must still hear back.
  }
  void preloadLocalEnginesWithReply(Reply<> reply) override {
    record("preload");
    reply();
  }
  void preloadLocalEngines(std::vector<std::string> engines, Reply<> reply) override {
    record("preload " + std::to_string(engines.size()));
    reply();
  }
  void setApiKeys(Data keys, Reply<> reply) override {
    record("keys " + std::string(textOf(keys)));
    reply();
  }
  void startSessionWithStreamId(std::string streamId, std::int64_t, std::optional<std::string>,
                                std::optional<std::vector<std::string>>, std::optional<std::string>,
                                std::optional<std::string>, std::optional<Data>, std::optional<Data>,
                                Reply<> reply) override {
    record("start " + streamId);
    reply();
  }
  void sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) override {
    record("finalize " + streamId + " " + engineRaw);
    reply();
  }
};

class FakeOrchestrator : public OrchestratorProtocol, public Recorder {
 public:
  std::optional<ListenerEndpoint> registered;
  // Holds pushAudioRaw replies until the test releases them.
  std::vector<Reply<std::optional<Data>>> heldPushes;
  std::mutex heldMutex;

  void startStream(Data, Reply<> reply) override { reply(); }
  void pushAudioRaw(std::string streamId, Data, bool, std::int64_t, Reply<std::optional<Data>> reply) override {
    record("push " + streamId);
    std::lock_guard lock(heldMutex);
    heldPushes.push_back(std::move(reply));
  }
  void stopStream(std::string, Reply<> reply) override { reply(); }
  void route(Data, Reply<std::optional<Data>> reply) override {
    record("route");
    reply(std::nullopt);  // neither data nor error
  }
  void pingWithReply(Reply<> reply) override {
    record("ping");
    reply();
  }
  void testString(std::string, Reply<> reply) override { reply(); }
  void registerASREndpoint(ListenerEndpoint endpoint, Reply<> reply) override {
    record("register");
    registered = std::move(endpoint);
    reply();
  }
  void testData(Data data, Reply<std::int64_t> reply) override { reply(static_cast<std::int64_t>(data.size())); }
  void resetEngineHealth(std::string, Reply<> reply) override { reply(); }
  void sendFinalizeWithStreamId(std::string, std::string, Reply<> reply) override { reply(); }
  void warmupEnginesWithReply(Reply<> reply) override { reply(); }
  void warmupEngines(std::optional<std::vector<std::string>>, Reply<> reply) override { reply(); }
};

class FakeRefinex : public RefinexProtocol, public Recorder {
 public:
  void enhanceLocalMLXText(Data, Reply<std::optional<Data>> reply) override { reply(dataFrom("{}")); }
  void cancelLocalMLXEnhancement(std::string, Reply<> reply) override { reply(); }
  void pollLocalMLXEnhancementDraft(std::string requestId, Reply<std::optional<std::string>> reply) override {
    record("poll " + requestId);
    if (requestId == "known") {
      reply(std::string("draft"));
    } else {
      reply(std::nullopt);
    }
  }
  void prewarmLocalMLXEnhancement(Data, Reply<> reply) override { reply(); }
  void prefillLocalMLXEnhancement(Data, Reply<std::optional<Data>> reply) override { reply(dataFrom("{}")); }
  void prefillLocalMLXEnhancementGap(Data, Reply<std::optional<Data>> reply) override { reply(dataFrom("{}")); }
  void prefillLocalMLXEnhancementCarry(Data, Reply<std::optional<Data>> reply) override { reply(dataFrom("{}")); }
  void discardLocalMLXPrefill(std::string, Reply<> reply) override { reply(); }
  void unloadLocalMLXEnhancement(std::optional<std::string> modelId, Reply<> reply) override {
    record("unload " + modelId.value_or("<all>"));
    reply();
  }
  void completeLocalMLXText(Data, Reply<std::optional<Data>> reply) override { reply(dataFrom("{}")); }
  void cancelLocalMLXCompletion(std::string, Reply<> reply) override { reply(); }
  void prepareLocalMLXHardPreemption(std::string reason, Reply<std::int32_t, bool> reply) override {
    record("prepare " + reason);
    if (reason.find_first_not_of(" \t\n") == std::string::npos) {
      reply.fail(SharedError::invalidParameter("ASR priority reason must not be empty").nsError());
    } else {
      reply(4242, true);
    }
  }
  void haltLocalMLXWork(std::string, Reply<std::optional<Data>> reply) override { reply(dataFrom("{}")); }
  void resumeLocalMLXWorkWithReply(Reply<> reply) override { reply(); }
  void setLocalMLXASRWorkActive(bool active) override { record(active ? "asr active" : "asr idle"); }
  void fetchLocalMLXRegisteredModelTypesWithReply(Reply<std::optional<Data>> reply) override {
    reply(dataFrom("[]"));
  }
  void isLocalMLXModelResident(std::string modelId, Reply<bool> reply) override { reply(modelId == "loaded"); }
  void releaseBackgroundLocalMLXModel(std::string, Reply<bool> reply) override { reply(false); }
};

}  // namespace parlix::test
