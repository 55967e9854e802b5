// The demo's services and their idle exit.
#include "tools/parlix-demo/DemoServices.h"

#include <chrono>
#include <thread>

#include "Platform/IPC/Listener.h"

namespace parlix::demo {
namespace {

using Clock = std::chrono::steady_clock;

// The demo binary plays the app, so its services count it as one.
platform::PeerPolicy demoPolicy(platform::PeerPolicy policy) {
  policy.appExecutableNames.push_back("parlix-demo");
  return policy;
}

}  // namespace

int runService(const std::string& name, std::shared_ptr<platform::IncomingHandler> object,
               const std::shared_ptr<platform::Listener>& anonymous, int idleMs) {
  std::atomic<int> clients{0};
  std::atomic<Clock::rep> lastLeft{Clock::now().time_since_epoch().count()};
  auto accept = [&](const std::shared_ptr<platform::Connection>& connection) {
    ++clients;
    connection->setInvalidationHandler([&] {
      lastLeft = Clock::now().time_since_epoch().count();
      --clients;
    });
    return true;
  };
  auto named = platform::Listener::forService(name, demoPolicy(platform::PeerPolicy::forNamedService()));
  std::vector<std::shared_ptr<platform::Listener>> listeners{named};
  if (anonymous) listeners.push_back(anonymous);
  for (const auto& l : listeners) {
    l->setExportedObject(object);
    l->setAcceptHandler(accept);
    l->resume();
  }
  const auto idle = std::chrono::milliseconds(idleMs);
  while (clients > 0 || Clock::now() - Clock::time_point(Clock::duration(lastLeft.load())) < idle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  named->invalidate();  // new clients start a fresh copy from here on
  return 0;
}

void DemoAsr::recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t sampleRate,
                                    std::optional<std::string>, std::optional<std::vector<std::string>>,
                                    std::optional<std::string>, bool, std::optional<std::string>, std::optional<Data>,
                                    std::optional<Data>, bool last, std::int64_t, Reply<std::optional<Data>> reply) {
  const std::int64_t total = heardBytes_ += static_cast<std::int64_t>(pcmData.size());
  const double seconds = static_cast<double>(total) / 2.0 / static_cast<double>(sampleRate > 0 ? sampleRate : 16000);
  reply(dataFrom(R"([{"streamId":")" + streamId + R"(","text":"heard )" + std::to_string(seconds).substr(0, 4) +
                 R"( s of audio","isPartial":)" + (last ? "false" : "true") + "}]"));
}

void DemoOrchestrator::registerASREndpoint(ListenerEndpoint endpoint, Reply<> reply) {
  auto connection = platform::Connection::toEndpoint(endpoint);
  std::lock_guard lock(mutex_);
  if (asr_) asr_->connection()->invalidate();
  asr_ = std::make_shared<TympanProxy>(connection);
  reply();
}

void DemoOrchestrator::pushAudioRaw(std::string streamId, Data pcmData, bool last, std::int64_t remainingMs,
                                    Reply<std::optional<Data>> reply) {
  std::shared_ptr<TympanProxy> asr;
  {
    std::lock_guard lock(mutex_);
    asr = asr_;
  }
  if (!asr) {
    reply.fail(SharedError::xpcServiceUnavailable("ASR connection not ready").nsError());
    return;
  }
  // The speech service's answer, or its error, is this call's answer: no thread waits.
  asr->recognizeWithStreamId(std::move(streamId), std::move(pcmData), 16000, std::nullopt, std::nullopt, std::nullopt,
                             false, std::nullopt, std::nullopt, std::nullopt, last, remainingMs,
                             Reply<std::optional<Data>>([reply](std::optional<Data> data, std::optional<ErrorObject> error) {
                               if (error) {
                                 reply.fail(std::move(*error));
                               } else {
                                 reply(std::move(data));
                               }
                             }));
}

}  // namespace parlix::demo
