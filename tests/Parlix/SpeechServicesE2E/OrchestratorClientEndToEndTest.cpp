// The orchestrator client against the real Nexilo and Tympan of this build (Tympan with its
// deterministic test engine), both started on demand as the app starts them: a whole
// dictation, and the next dictation after either service was killed mid-stream.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Parlix/SpeechServices/OrchestratorClient.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Protocols/TympanProtocol.h"
#include "Tympan/Testing/TestEngine.h"
#include "tools/Support/AnswerOf.h"
#include "tests/Parlix/SpeechServicesE2E/ServiceProcesses.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;
using Chunk = std::vector<uint8_t>;

class OrchestratorClientEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useTestServices("parlix_speech_e2e_tests");
    chunks = speechChunks(20);
    client = OrchestratorClient::make(pool.executor());
    client->setConnectionStateHandler([this](bool connected) {
      std::lock_guard lock(mutex);
      states.push_back(connected);
    });
  }

  void TearDown() override {
    await(pool, client->disconnect());
    client.reset();
    services.stopAll();
  }

  ASRStreamStartRequest request(const std::string& streamId) {
    ASRStreamStartRequest r;
    r.streamId = streamId;
    r.selectedEngines = std::vector<EngineType>{EngineType::deepgram};
    r.engineConfigs = std::map<std::string, EngineStreamConfig>{{"deepgram", EngineStreamConfig{"test-key"}}};
    return r;
  }

  // Pushes every chunk; returns the text of the last result of the final push.
  std::string dictate(const std::string& streamId) {
    await(pool, client->startStream(request(streamId)));
    std::string text;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const bool last = i + 1 == chunks.size();
      auto results = await(pool, client->pushAudio(streamId, chunks[i], last, last ? std::optional<int64_t>(2000) : std::nullopt));
      if (!results.empty()) text = results.back().text;
    }
    await(pool, client->stopStream(streamId));
    return text;
  }

  std::vector<bool> stateChanges() {
    std::lock_guard lock(mutex);
    return states;
  }

  IoThreadPool pool{2};
  std::vector<Chunk> chunks;
  std::shared_ptr<OrchestratorClient> client;
  ServiceProcesses services;
  std::mutex mutex;
  std::vector<bool> states;
};

TEST_F(OrchestratorClientEndToEndTest, ADictationStartsPushesInOrderStopsAndRoutes) {
  await(pool, client->connect());
  EXPECT_TRUE(await(pool, client->snapshot()).isASRBridgeReady);
  services.track(await(pool, client->nexiloPid()));
  services.track(ServiceProcesses::tympanPid());

  const std::string streamId = "client-e2e-0001";
  await(pool, client->startStream(request(streamId)));
  std::vector<Chunk> sent;
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    sent.push_back(chunks[i]);
    const auto results = await(pool, client->pushAudio(streamId, chunks[i], false, std::nullopt));
    ASSERT_FALSE(results.empty()) << "chunk " << i;
    // Each reply carries the text of every chunk so far, in the order they were pushed.
    EXPECT_EQ(results.back().text, TestEngine::transcriptFor(sent)) << "chunk " << i;
  }
  const auto final = await(pool, client->pushAudio(streamId, chunks.back(), true, 2000));
  ASSERT_FALSE(final.empty());
  EXPECT_EQ(final.back().text, TestEngine::transcriptFor(chunks));
  EXPECT_EQ(final.back().isPartial, false);
  await(pool, client->stopStream(streamId));

  await(pool, client->ping());
  await(pool, client->resetEngineHealth(EngineType::deepgram));
  await(pool, client->warmupEngines(std::nullopt));
  const RouteResp routed = await(pool, client->route(streamId, "hello there"));
  EXPECT_EQ(routed.action, RouteResp::Action::insert);
}

TEST_F(OrchestratorClientEndToEndTest, NexiloKilledMidStreamIsReconnectedAndTheNextStreamWorks) {
  await(pool, client->connect());
  const auto killed = await(pool, client->nexiloPid());
  ASSERT_TRUE(killed);
  services.track(ServiceProcesses::tympanPid());
  await(pool, client->startStream(request("client-e2e-kill-n")));
  for (int i = 0; i < 5; ++i) await(pool, client->pushAudio("client-e2e-kill-n", chunks[i], false, std::nullopt));

  ASSERT_TRUE(ServiceProcesses::kill(*killed));
  // The loss is noticed, and the client reconnects by itself, starting Nexilo again.
  ASSERT_TRUE(eventually([&] { return stateChanges().size() >= 3; }, 15s));
  EXPECT_THAT(stateChanges(), ::testing::ElementsAre(true, false, true));
  const auto relaunched = await(pool, client->nexiloPid());
  ASSERT_TRUE(relaunched);
  EXPECT_NE(*relaunched, *killed);
  services.track(relaunched);

  EXPECT_EQ(dictate("client-e2e-next-n"), TestEngine::transcriptFor(chunks));
}

TEST_F(OrchestratorClientEndToEndTest, TympanKilledMidStreamLeavesTheNextStreamWorking) {
  await(pool, client->connect());
  services.track(await(pool, client->nexiloPid()));
  const auto killed = ServiceProcesses::tympanPid();
  ASSERT_TRUE(killed);
  await(pool, client->startStream(request("client-e2e-kill-t")));
  for (int i = 0; i < 5; ++i) await(pool, client->pushAudio("client-e2e-kill-t", chunks[i], false, std::nullopt));

  ASSERT_TRUE(ServiceProcesses::kill(*killed));
  // Nexilo restarts Tympan under the stream; the client's next stream needs nothing more.
  EXPECT_EQ(dictate("client-e2e-next-t"), TestEngine::transcriptFor(chunks));
  services.track(ServiceProcesses::tympanPid());
}

}  // namespace
}  // namespace parlix::test
