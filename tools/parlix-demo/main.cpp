// parlix-demo: the IPC layer at work between three processes. This process plays the
// app: it starts a speech service on demand, fetches its anonymous endpoint, hands it to
// an orchestrator service, sends audio through the orchestrator (which calls the speech
// service through the endpoint), then lets both services leave when idle.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/use_future.hpp>

#include "Platform/IPC/Listener.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/Asio.h"
#include "tools/parlix-demo/DemoServices.h"

namespace parlix::demo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIdleMs = 800;

long long msSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

platform::ServiceDescriptor descriptor(const char* name, const char* role) {
  return {name, "parlix-demo", {role}};
}

pid_t peerPid(const std::shared_ptr<platform::Connection>& connection) {
  const auto peer = connection->peer();
  return peer ? peer->pid : 0;
}

awaitable<void> runApp() {
  auto t0 = Clock::now();
  std::printf("[app] pid %d; services are started on demand from %s\n", static_cast<int>(platform::ProcessInfo::pid()),
              platform::ServiceLocation::executableFolder().c_str());

  TympanProxy asr(platform::Connection::toService(descriptor(kAsrName, "--serve-asr")));
  auto status = [&](Reply<std::optional<Data>> r) { asr.getStatusWithReply(std::move(r)); };
  const std::optional<Data> probe = co_await awaitReply<std::optional<Data>>(status);
  const pid_t asrPid = peerPid(asr.connection());
  std::printf("[app] %s answered in %lld ms (pid %d); status reply: %s\n", kAsrName, msSince(t0),
              static_cast<int>(asrPid), probe ? ("present, " + std::to_string(probe->size()) + " bytes").c_str() : "absent");

  auto fetch = [&](Reply<std::optional<ListenerEndpoint>> r) { asr.getListenerEndpointWithReply(std::move(r)); };
  const std::optional<ListenerEndpoint> endpoint = co_await awaitReply<std::optional<ListenerEndpoint>>(fetch);
  std::printf("[app] fetched the speech service's anonymous endpoint (no file-system name)\n");

  t0 = Clock::now();
  OrchestratorProxy orchestrator(platform::Connection::toService(descriptor(kOrchestratorName, "--serve-orchestrator")));
  auto registration = [&](Reply<> r) { orchestrator.registerASREndpoint(*endpoint, std::move(r)); };
  co_await awaitReply<>(registration);
  const pid_t orchestratorPid = peerPid(orchestrator.connection());
  std::printf("[app] %s started in %lld ms (pid %d) and took the endpoint\n", kOrchestratorName, msSince(t0),
              static_cast<int>(orchestratorPid));

  for (int chunk = 1; chunk <= 3; ++chunk) {
    t0 = Clock::now();
    auto push = [&](Reply<std::optional<Data>> r) {
      orchestrator.pushAudioRaw("demo-stream", Data(3200, 0), chunk == 3, chunk == 3 ? 1500 : -1, std::move(r));
    };
    const std::optional<Data> results = co_await awaitReply<std::optional<Data>>(push);
    std::printf("[app] chunk %d (3200 bytes) → pid %d → endpoint → pid %d: %s (%lld ms)\n", chunk,
                static_cast<int>(orchestratorPid), static_cast<int>(asrPid),
                results ? std::string(textOf(*results)).c_str() : "no data", msSince(t0));
  }

  std::printf("[app] closing both connections; each service leaves %d ms after its last client\n", kIdleMs);
  orchestrator.connection()->invalidate();
  asr.connection()->invalidate();
  t0 = Clock::now();
  bool orchestratorGone = false, asrGone = false;
  while ((!orchestratorGone || !asrGone) && msSince(t0) < 5000) {
    if (!orchestratorGone && !platform::ProcessInfo::processExists(orchestratorPid)) {
      orchestratorGone = true;
      std::printf("[app] orchestrator pid %d exited after %lld ms idle\n", static_cast<int>(orchestratorPid), msSince(t0));
    }
    if (!asrGone && !platform::ProcessInfo::processExists(asrPid)) {
      asrGone = true;
      std::printf("[app] speech service pid %d exited after %lld ms (its last client was the orchestrator)\n",
                  static_cast<int>(asrPid), msSince(t0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!orchestratorGone || !asrGone) std::printf("[app] a service is still running after 5 s\n");
}

int serveAsr() {
  auto asr = std::make_shared<DemoAsr>();
  auto anonymous = platform::Listener::anonymous(platform::PeerPolicy::forEndpoint());
  asr->endpoint = anonymous->endpoint();
  return runService(kAsrName, exportedObject(asr), anonymous, kIdleMs);
}

int serveOrchestrator() {
  return runService(kOrchestratorName, exportedObject(std::make_shared<DemoOrchestrator>()), nullptr, kIdleMs);
}

}  // namespace
}  // namespace parlix::demo

int main(int argc, char** argv) {
  using namespace parlix;
  if (argc == 2 && std::strcmp(argv[1], "--serve-asr") == 0) return demo::serveAsr();
  if (argc == 2 && std::strcmp(argv[1], "--serve-orchestrator") == 0) return demo::serveOrchestrator();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  asio::io_context io;
  auto done = asio::co_spawn(io, demo::runApp(), asio::use_future);
  io.run();
  try {
    done.get();
  } catch (const RemoteError& e) {
    std::printf("[app] failed: %s (domain %s, code %lld) %s\n", e.what(), e.object().domain.c_str(),
                static_cast<long long>(e.object().code), e.object().failureReason.c_str());
    return 1;
  }
  return 0;
}
