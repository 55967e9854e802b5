// Scripted stand-ins of Nexilo and Tympan that listen under the real service names inside
// the test process, so the orchestrator client talks to them over the real IPC layer.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/IPC/Listener.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix::test {

// What a scripted method does with one call: answer now with these values, fail with an
// error object, or keep the reply unanswered (held until the fake goes away).
template <class... T>
struct Scripted {
  std::optional<ErrorObject> error;
  bool hang = false;
  std::tuple<T...> values;
};

// Nexilo's stand-in. Calls arrive on connection threads; every field is behind `mutex`.
class FakeNexilo final : public OrchestratorProtocol {
 public:
  // Listens as com.tovan.parlix.orchestrator until destroyed.
  static std::shared_ptr<FakeNexilo> start() {
    auto fake = std::make_shared<FakeNexilo>();
    fake->listener_ = platform::Listener::forService(std::string(kNexiloName));
    fake->listener_->setExportedObject(exportedObject(fake));
    fake->listener_->resume();
    return fake;
  }
  ~FakeNexilo() override { stop(); }

  void stop() {
    if (!listener_) return;
    listener_->invalidate();
    listener_->invalidateConnections();
    std::lock_guard lock(mutex);
    held.clear();
  }
  // Drops every client connection, as when the service process dies; keeps listening.
  void dropClients() {
    listener_->invalidateConnections();
    std::lock_guard lock(mutex);
    held.clear();
  }

  std::mutex mutex;
  int pings = 0;
  bool pingsHang = false;
  int registrations = 0;
  std::optional<ErrorObject> registrationError;
  std::deque<Scripted<>> startScript;  // one entry per start; empty: success
  std::vector<std::string> startRequests;
  // Reply data of each push, in order; an empty script answers "[]".
  std::deque<Scripted<std::optional<Data>>> pushScript;
  std::vector<std::pair<std::string, int64_t>> pushes;  // stream id, remaining ms
  std::vector<int> pushTags;                             // the first byte of each chunk
  std::vector<std::string> stops;
  std::optional<Scripted<std::optional<Data>>> routeReply;
  std::vector<std::optional<std::vector<std::string>>> warmups;
  std::vector<std::string> finalizes;
  std::vector<std::string> healthResets;
  std::vector<std::function<void()>> held;  // unanswered replies, kept alive

  // OrchestratorProtocol
  void startStream(Data request, Reply<> reply) override {
    std::lock_guard lock(mutex);
    startRequests.emplace_back(textOf(request));
    Scripted<> step;
    if (!startScript.empty()) {
      step = startScript.front();
      startScript.pop_front();
    }
    answer(std::move(step), std::move(reply));
  }
  void pushAudioRaw(std::string streamId, Data pcm, bool, std::int64_t remainingMs,
                    Reply<std::optional<Data>> reply) override {
    std::lock_guard lock(mutex);
    pushes.emplace_back(streamId, remainingMs);
    pushTags.push_back(pcm.empty() ? -1 : pcm[0]);
    Scripted<std::optional<Data>> step{std::nullopt, false, {dataFrom("[]")}};
    if (!pushScript.empty()) {
      step = pushScript.front();
      pushScript.pop_front();
    }
    answer(std::move(step), std::move(reply));
  }
  void stopStream(std::string streamId, Reply<> reply) override {
    {
      std::lock_guard lock(mutex);
      stops.push_back(streamId);
    }
    reply();
  }
  void route(Data, Reply<std::optional<Data>> reply) override {
    std::lock_guard lock(mutex);
    answer(routeReply.value_or(Scripted<std::optional<Data>>{std::nullopt, false, {dataFrom(R"({"action":"insert"})")}}),
           std::move(reply));
  }
  void pingWithReply(Reply<> reply) override {
    std::lock_guard lock(mutex);
    ++pings;
    if (pingsHang) {
      held.push_back([reply] {});
      return;
    }
    reply();
  }
  void testString(std::string, Reply<> reply) override { reply(); }
  void registerASREndpoint(ListenerEndpoint, Reply<> reply) override {
    std::lock_guard lock(mutex);
    ++registrations;
    if (registrationError) {
      reply.fail(*registrationError);
    } else {
      reply();
    }
  }
  void testData(Data data, Reply<std::int64_t> reply) override { reply(static_cast<std::int64_t>(data.size())); }
  void resetEngineHealth(std::string engineRaw, Reply<> reply) override {
    std::lock_guard lock(mutex);
    healthResets.push_back(engineRaw);
    reply();
  }
  void sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) override {
    std::lock_guard lock(mutex);
    finalizes.push_back(streamId + "/" + engineRaw);
    reply();
  }
  void warmupEnginesWithReply(Reply<> reply) override { reply(); }
  void warmupEngines(std::optional<std::vector<std::string>> engines, Reply<> reply) override {
    std::lock_guard lock(mutex);
    warmups.push_back(std::move(engines));
    reply();
  }

 private:
  template <class... T>
  void answer(Scripted<T...> step, Reply<T...> reply) {
    if (step.hang) {
      held.push_back([reply] {});
    } else if (step.error) {
      reply.fail(*step.error);
    } else {
      std::apply(reply, std::move(step.values));
    }
  }

  std::shared_ptr<platform::Listener> listener_;
};

// Tympan's stand-in: hands out the endpoint of an anonymous listener of its own.
class FakeTympan final : public TympanProtocol {
 public:
  static std::shared_ptr<FakeTympan> start() {
    auto fake = std::make_shared<FakeTympan>();
    fake->listener_ = platform::Listener::forService(std::string(kTympanName));
    fake->listener_->setExportedObject(exportedObject(fake));
    fake->listener_->resume();
    fake->anonymous_ = platform::Listener::anonymous();
    fake->anonymous_->setExportedObject(exportedObject(fake));
    fake->anonymous_->resume();
    return fake;
  }
  ~FakeTympan() override { stop(); }

  void stop() {
    listener_->invalidate();
    listener_->invalidateConnections();
    anonymous_->invalidate();
    anonymous_->invalidateConnections();
  }
  // Drops every client connection, as when the service process dies; keeps listening.
  void dropClients() { listener_->invalidateConnections(); }

  std::mutex mutex;
  bool noEndpoint = false;  // answers "ASR endpoint unavailable"
  int endpointRequests = 0;
  std::vector<std::string> apiKeyPayloads;
  int statusRequests = 0;

  void getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) override {
    std::lock_guard lock(mutex);
    ++endpointRequests;
    if (noEndpoint) {
      reply.fail(SharedError::xpcServiceUnavailable("ASR endpoint unavailable").nsError());
    } else {
      reply(anonymous_->endpoint());
    }
  }
  void setApiKeys(Data keys, Reply<> reply) override {
    {
      std::lock_guard lock(mutex);
      apiKeyPayloads.emplace_back(textOf(keys));
    }
    reply();
  }
  void getStatusWithReply(Reply<std::optional<Data>> reply) override {
    {
      std::lock_guard lock(mutex);
      ++statusRequests;
    }
    reply(Data{});
  }
  void recognizeWithStreamId(std::string, Data, std::int64_t, std::optional<std::string>,
                             std::optional<std::vector<std::string>>, std::optional<std::string>, bool,
                             std::optional<std::string>, std::optional<Data>, std::optional<Data>, bool, std::int64_t,
                             Reply<std::optional<Data>> reply) override {
    refuse(reply);
  }
  void cancelRecognition(std::string, Reply<> reply) override { reply(); }
  void resetEngineHealth(std::string, Reply<> reply) override { reply(); }
  void preloadLocalEnginesWithReply(Reply<> reply) override { reply(); }
  void preloadLocalEngines(std::vector<std::string>, Reply<> reply) override { reply(); }
  void startSessionWithStreamId(std::string, std::int64_t, std::optional<std::string>,
                                std::optional<std::vector<std::string>>, std::optional<std::string>,
                                std::optional<std::string>, std::optional<Data>, std::optional<Data>,
                                Reply<> reply) override {
    refuse(reply);
  }
  void sendFinalizeWithStreamId(std::string, std::string, Reply<> reply) override { reply(); }

 private:
  template <class R>
  static void refuse(R& reply) {
    reply.fail(SharedError::invalidParameter("not scripted in this test").nsError());
  }

  std::shared_ptr<platform::Listener> listener_;
  std::shared_ptr<platform::Listener> anonymous_;
};

}  // namespace parlix::test
