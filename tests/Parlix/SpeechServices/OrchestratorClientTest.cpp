// The orchestrator client against scripted stand-ins of Nexilo and Tympan that listen under
// the real service names, over the real IPC layer: connect and its health checks, the
// bridge, the start with its one repair, pushes, stop, route, loss and reconnection.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Parlix/SpeechServices/ASRStreamLease.h"
#include "Parlix/SpeechServices/OrchestratorClient.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Parlix/SpeechServices/FakeServices.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The message of what `work` throws, "" when it throws nothing.
template <class F>
std::string errorOf(F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string resultsJson(std::initializer_list<std::pair<const char*, bool>> results) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& [text, partial] : results) {
    array.push_back({{"stream_id", "s"}, {"text", text}, {"is_partial", partial}});
  }
  return array.dump();
}

Scripted<std::optional<Data>> replyData(const std::string& text) { return {std::nullopt, false, {dataFrom(text)}}; }

class OrchestratorClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PARLIX_TEST_APP_EXECUTABLE", "parlix_speech_services_tests", 1);
    // Nothing of the build may be launched in place of a stand-in that is not listening.
    const auto empty = platform::Paths::cacheHome() / "no-services";
    std::filesystem::create_directories(empty);
    ::setenv("PARLIX_TEST_SERVICE_DIR", empty.c_str(), 1);
    logs = LogRecorder::install();
    tympan = FakeTympan::start();
    nexilo = FakeNexilo::start();
    OrchestratorClient::Options options;
    options.healthCheckSeconds = 0.5;
    options.retryStepSeconds = 0.02;
    options.reconnectDelaySeconds = 0.05;
    options.postControlPlaneEvent = [this](const StartStreamControlPlaneEvent& event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
    };
    client = OrchestratorClient::make(pool.executor(), options);
    client->setConnectionStateHandler([this](bool connected) {
      std::lock_guard lock(mutex);
      states.push_back(connected);
    });
  }

  void TearDown() override {
    if (client) await(pool, client->disconnect());
  }

  template <class T>
  T run(awaitable<T> work) {
    return await(pool, std::move(work));
  }
  template <class T>
  std::future<T> spawn(awaitable<T> work) {
    return asio::co_spawn(pool.executor(), std::move(work), asio::use_future);
  }

  ASRStreamStartRequest request(const std::string& streamId) {
    ASRStreamStartRequest r;
    r.streamId = streamId;
    r.selectedEngines = std::vector<EngineType>{EngineType::deepgram};
    return r;
  }
  std::vector<bool> stateChanges() {
    std::lock_guard lock(mutex);
    return states;
  }
  std::vector<std::string> eventNames() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.event);
    return names;
  }
  template <class F>
  bool nexiloSaw(F&& condition) {
    return eventually([&] {
      std::lock_guard lock(nexilo->mutex);
      return condition(*nexilo);
    });
  }

  IoThreadPool pool{2};
  std::shared_ptr<LogRecorder> logs;
  std::shared_ptr<FakeTympan> tympan;
  std::shared_ptr<FakeNexilo> nexilo;
  std::shared_ptr<OrchestratorClient> client;
  std::mutex mutex;
  std::vector<bool> states;
  std::vector<StartStreamControlPlaneEvent> events;
};

TEST(OrchestratorClientPolicyTest, StartBudgetsDependOnTheEngines) {
  using E = EngineType;
  const struct {
    const char* name;
    std::optional<std::string> hint;
    std::optional<std::vector<E>> selection;
    double budget;
  } cases[] = {
      {"cloud hint beats a platform selection", "deepgram", std::vector<E>{E::appleSpeech}, 12},
      {"nothing at all", std::nullopt, std::nullopt, 5},
      {"a local model anywhere in the selection", "parlix_cloud", std::vector<E>{E::groq, E::voxtralASRSwiftStreaming}, 45},
      {"the own cloud alone", "parlix_cloud", std::nullopt, 5},
      {"the analyser", std::nullopt, std::vector<E>{E::speechAnalyzer}, 12},
      {"a legacy hint of a local model", "nemotron-asr", std::nullopt, 45},
      {"an unknown hint", "whisper", std::vector<E>{}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OrchestratorClient::startStreamTimeoutBudget(c.hint, c.selection), c.budget);
  }
}

TEST(OrchestratorClientPolicyTest, OnlyErrorsAboutThePathToTympanAreRepaired) {
  using S = StartStreamRepairStrategy;
  const struct {
    const char* name;
    ErrorObject error;
    std::optional<S> strategy;
  } cases[] = {
      {"readiness text", {"x", 1, "ASR readiness check failed: generation=3"}, S::bridgeRefresh},
      {"not ready in any letter case", {"x", 1, "startStream failed: ASR Connection NOT Ready"}, S::bridgeRefresh},
      {"endpoint text", {"x", 1, "asr endpoint unavailable"}, S::bridgeRefresh},
      {"shared 1003", {"com.tovan.parlix.shared", 1003, "XPC 服务不可用"}, S::bridgeRefresh},
      {"positional form", {"Shared.SharedError", 2, "stream"}, S::bridgeRefresh},
      {"interrupted link", {"com.tovan.parlix.ipc.connection", 4097, "interrupted"}, S::fullReconnect},
      {"invalid link", {"com.tovan.parlix.ipc.connection", 4099, "invalid"}, S::fullReconnect},
      {"reply of the wrong shape", {"com.tovan.parlix.ipc.connection", 4101, "bad reply"}, S::fullReconnect},
      {"the client's own time-out", {"com.tovan.parlix.shared", 9999, "Connection failed: startStream timeout"},
       std::nullopt},
      {"not connected", {"com.tovan.parlix.shared", 9999, "Not connected to Orchestrator service"}, std::nullopt},
      {"another shared error", {"com.tovan.parlix.shared", 4007, "auth failed"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OrchestratorClient::startStreamRepairStrategy(c.error), c.strategy);
  }
}

TEST(OrchestratorClientPolicyTest, PushBudgetFollowsTheRemainingStopTime) {
  const struct {
    std::optional<int64_t> remainingMs;
    double seconds;
  } cases[] = {{std::nullopt, 3.5}, {0, 0.5}, {-40, 0.5}, {1000, 1.5}, {4000, 4.6}, {10000, 11.5}, {17400, 20}, {60000, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remainingMs.value_or(-1));
    EXPECT_NEAR(OrchestratorClient::pushTimeout(c.remainingMs), c.seconds, 1e-9);
  }
}

TEST_F(OrchestratorClientTest, ConnectProvesTheLinkWithAPingAndRegistersTheBridge) {
  run(client->connect());
  const auto snapshot = run(client->snapshot());
  EXPECT_TRUE(snapshot.isConnected);
  EXPECT_TRUE(snapshot.isASRBridgeReady);
  EXPECT_TRUE(run(client->isControlPlaneReady()));
  EXPECT_THAT(stateChanges(), ElementsAre(true));
  EXPECT_EQ(nexilo->pings, 1);
  EXPECT_EQ(nexilo->registrations, 1);
  EXPECT_EQ(logs->count("✅ ASR listener endpoint registered (reason=connect, attempt=1, bridgeGeneration=1"), 1u);

  run(client->connect());  // ready: nothing is sent
  EXPECT_EQ(nexilo->pings, 1);
}

TEST_F(OrchestratorClientTest, ConcurrentConnectsShareOneAttemptAndAForcedOneCancelsIt) {
  nexilo->pingsHang = true;
  auto first = spawn(client->connect());
  auto joined = spawn(client->connect());
  ASSERT_TRUE(nexiloSaw([](auto& n) { return n.pings == 1; }));
  {
    std::lock_guard lock(nexilo->mutex);
    nexilo->pingsHang = false;
  }
  run(client->connect(true, "explicit_reconnect"));
  EXPECT_THAT(errorOf([&] { first.get(); }), HasSubstr("Operation canceled"));
  EXPECT_THAT(errorOf([&] { joined.get(); }), HasSubstr("Operation canceled"));
  EXPECT_EQ(nexilo->pings, 2);  // the joined caller opened no connection of its own
  EXPECT_TRUE(run(client->snapshot()).isConnected);
  EXPECT_EQ(logs->count("Join in-flight Orchestrator connect (connect)"), 1u);
  EXPECT_EQ(logs->count("Cancelling in-flight connect before forced reconnect (explicit_reconnect)"), 1u);
}

TEST_F(OrchestratorClientTest, ConnectGivesUpAfterThreeHealthChecksThatNeverAnswer) {
  nexilo->pingsHang = true;
  const std::string error = errorOf([&] { run(client->connect()); });
  EXPECT_EQ(error, "Connection failed: XPC service health check failed: Connection failed: ping timeout");
  EXPECT_EQ(nexilo->pings, 3);
  EXPECT_EQ(logs->count("🔍 [Connect] Resuming connection (attempt 3/3)..."), 1u);
  EXPECT_FALSE(run(client->isControlPlaneReady()));
}

TEST_F(OrchestratorClientTest, ABridgeThatFailsLeavesTheClientConnectedAndIsRegisteredOnDemand) {
  tympan->noEndpoint = true;
  run(client->connect());
  EXPECT_TRUE(run(client->isControlPlaneReady()));
  EXPECT_FALSE(run(client->snapshot()).isASRBridgeReady);
  EXPECT_EQ(logs->count("❌ ASR bridge unavailable after connect — will retry on next startStream"), 1u);
  EXPECT_EQ(logs->count("⚠️ ASR endpoint registration attempt 3/3 failed (reason=connect"), 1u);

  EXPECT_FALSE(run(client->ensureASRBridgeReady()));
  EXPECT_EQ(logs->count("❌ ASR bridge 显式注册失败: "), 1u);
  {
    std::lock_guard lock(tympan->mutex);
    tympan->noEndpoint = false;
  }
  EXPECT_TRUE(run(client->ensureASRBridgeReady()));
  EXPECT_EQ(tympan->endpointRequests, 7);
  EXPECT_EQ(nexilo->registrations, 1);
}

TEST_F(OrchestratorClientTest, AStartOnAReadyClientSendsOneRequestAndAnnouncesNothing) {
  run(client->connect());
  run(client->startStream(request("stream-ready-0001")));
  ASSERT_EQ(nexilo->startRequests.size(), 1u);
  const auto sent = nlohmann::json::parse(nexilo->startRequests[0]);
  EXPECT_EQ(sent.at("stream_id"), "stream-ready-0001");
  EXPECT_EQ(sent.at("selected_engines"), nlohmann::json::array({"deepgram"}));
  EXPECT_TRUE(eventNames().empty());
  EXPECT_EQ(logs->count("startStream stream-r sr=16000 engine=- lang=-"), 1u);
  EXPECT_EQ(logs->count("Stream started: stream-r"), 1u);
  EXPECT_EQ(logs->count("[Deepgram]"), 0u);
}

TEST_F(OrchestratorClientTest, AColdStartAnnouncesItselfConnectsAndLogsOnlyTheKeyLength) {
  auto r = request("stream-cold-0001");
  r.engineConfigs = std::map<std::string, EngineStreamConfig>{{"deepgram", EngineStreamConfig{"secret-key-123"}}};
  run(client->startStream(r));
  EXPECT_THAT(eventNames(), ElementsAre("cold_asr_connect"));
  EXPECT_TRUE(events[0].coldASRConnect);
  EXPECT_FALSE(events[0].bridgeRepair);
  EXPECT_EQ(logs->count("🔄 [startStream] 连接不可用 (isConnected=false, proxy=nil)，尝试重连..."), 1u);
  EXPECT_EQ(logs->count("[Deepgram] startStream config: model=nil, language=nil, endpoint=nil, apiKeyLen=14"), 1u);
  EXPECT_EQ(logs->count("secret-key-123"), 0u);
}

TEST_F(OrchestratorClientTest, AStartRefusedForThePathToTympanIsRepairedOnceAndResentByteForByte) {
  run(client->connect());
  nexilo->startScript.push_back({ErrorObject{"com.tovan.parlix.shared", 9999, "startStream failed: ASR Connection Not Ready"}});
  run(client->startStream(request("stream-repair-01")));
  ASSERT_EQ(nexilo->startRequests.size(), 2u);
  EXPECT_EQ(nexilo->startRequests[0], nexilo->startRequests[1]);
  EXPECT_THAT(eventNames(), ElementsAre("start_stream_repair_bridgeRefresh"));
  EXPECT_EQ(nexilo->registrations, 2);  // connect, then the refresh
  EXPECT_EQ(logs->count("🔄 startStream ASR bridge refreshed for stream-r"), 1u);

  // A second refusal after the repair is the caller's: no second repair.
  nexilo->startScript.push_back({ErrorObject{"com.tovan.parlix.shared", 1003, "XPC 服务不可用"}});
  nexilo->startScript.push_back({ErrorObject{"com.tovan.parlix.shared", 1003, "still unavailable"}});
  EXPECT_EQ(errorOf([&] { run(client->startStream(request("stream-repair-02"))); }), "still unavailable");
  EXPECT_EQ(nexilo->startRequests.size(), 4u);
  EXPECT_EQ(logs->count("reason=startStream_error_1003"), 2u);
}

TEST_F(OrchestratorClientTest, AStartWhoseConnectionBreaksIsRepairedByAFullReconnect) {
  run(client->connect());
  nexilo->startScript.push_back({std::nullopt, true});
  auto started = spawn(client->startStream(request("stream-broken-01")));
  ASSERT_TRUE(nexiloSaw([](auto& n) { return n.startRequests.size() == 1; }));
  nexilo->dropClients();
  started.get();
  EXPECT_THAT(eventNames(), ElementsAre("start_stream_repair_fullReconnect"));
  EXPECT_EQ(nexilo->startRequests.size(), 2u);
  EXPECT_EQ(nexilo->pings, 2);
  EXPECT_EQ(logs->count("🔄 startStream control plane repaired for stream-b streamId=stream-broken-01"), 1u);
}

TEST_F(OrchestratorClientTest, PushRepliesBecomeResultsCountersAndOneLinePerNewFinal) {
  run(client->connect());
  const Data chunk(3200, 0);
  nexilo->pushScript = {replyData("[]"), replyData(resultsJson({{"hello", false}})),
                        replyData(resultsJson({{"hello", false}})), replyData(resultsJson({{"hello world", false}})),
                        replyData("[]")};
  EXPECT_TRUE(run(client->pushAudio("stream-push-0001", chunk, false, std::nullopt)).empty());
  EXPECT_EQ(run(client->pushAudio("stream-push-0001", chunk, false, std::nullopt)).at(0).text, "hello");
  run(client->pushAudio("stream-push-0001", chunk, false, std::nullopt));
  run(client->pushAudio("stream-push-0001", chunk, false, std::nullopt));
  EXPECT_EQ(logs->count("✅ Received final ASR results for stream-p (count=1)"), 2u);  // hello, hello world
  run(client->pushAudio("stream-push-0001", chunk, true, 2000));
  const std::string average = std::to_string((2 + 2 * resultsJson({{"hello", false}}).size() +
                                              resultsJson({{"hello world", false}}).size() + 2) / 5);
  EXPECT_EQ(logs->count("pushAudio summary [stream-p]: chunks=5, sent=16000B"), 1u);
  EXPECT_EQ(logs->count("(avg=" + average + "B)"), 1u);
  EXPECT_EQ(nexilo->pushes.back(), std::make_pair(std::string("stream-push-0001"), int64_t{2000}));
  EXPECT_EQ(nexilo->pushes.front().second, -1);
}

TEST_F(OrchestratorClientTest, PushFailuresReachTheCallerAsTheClientsErrors) {
  run(client->connect());
  const struct {
    const char* name;
    Scripted<std::optional<Data>> reply;
    const char* error;
    const char* logLine;
  } cases[] = {
      {"error reply", {ErrorObject{"com.tovan.parlix.shared", 2001, "stream gone"}}, "Service error: stream gone",
       "❌ XPC pushAudio failed for stream-f domain=com.tovan.parlix.shared code=2001 desc=stream gone"},
      {"no data", {std::nullopt, false, {std::nullopt}}, "Invalid response from service",
       "❌ XPC pushAudio returned nil response for stream-f"},
      {"undecodable", replyData(R"({"not":"an array"})"), "Invalid response from service",
       "❌ Failed to decode ASR results for stream-f"},
      {"no reply within the budget", {std::nullopt, true}, "Connection failed: pushAudio timeout", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nexilo->pushScript = {c.reply};
    EXPECT_EQ(errorOf([&] { run(client->pushAudio("stream-fail-0001", Data(320, 0), false, 0)); }), c.error);
    if (c.logLine) {
      EXPECT_EQ(logs->count(c.logLine), 1u);
    }
  }
  EXPECT_EQ(run(client->snapshot()).pendingPushes, 0u);
}

TEST_F(OrchestratorClientTest, RouteReturnsTheActionAndStopCleansTheStreamsCounters) {
  run(client->connect());
  nexilo->routeReply = replyData(R"({"action":"translate"})");
  EXPECT_EQ(run(client->route("stream-route-01", "translate this")).action, RouteResp::Action::translate);
  EXPECT_EQ(logs->count("Route completed for stream-route-01: translate"), 1u);
  nexilo->routeReply = Scripted<std::optional<Data>>{ErrorObject{"x", 1, "no route"}};
  EXPECT_EQ(errorOf([&] { run(client->route("stream-route-01", "x")); }), "Service error: no route");

  nexilo->pushScript = {replyData(resultsJson({{"partial", true}}))};
  run(client->pushAudio("stream-route-01", Data(320, 0), false, std::nullopt));
  EXPECT_EQ(run(client->snapshot()).streamsWithState, 1u);
  run(client->stopStream("stream-route-01"));
  EXPECT_EQ(run(client->snapshot()).streamsWithState, 0u);
  EXPECT_THAT(nexilo->stops, ElementsAre("stream-route-01"));
}

TEST_F(OrchestratorClientTest, SmallRequestsNeedAConnectionExceptTheWarmupWhichConnects) {
  const std::string notConnected = "Not connected to Orchestrator service";
  EXPECT_EQ(errorOf([&] { run(client->ping()); }), notConnected);
  EXPECT_EQ(errorOf([&] { run(client->resetEngineHealth(EngineType::soniox)); }), notConnected);
  EXPECT_EQ(errorOf([&] { run(client->sendFinalize("abc12", EngineType::soniox)); }), notConnected);
  EXPECT_EQ(errorOf([&] { run(client->pushAudio("abc12", Data(2, 0), false, std::nullopt)); }), notConnected);
  EXPECT_EQ(errorOf([&] { run(client->stopStream("abc12")); }), notConnected);
  EXPECT_EQ(errorOf([&] { run(client->route("abc12", "x")); }), notConnected);
  EXPECT_EQ(nexilo->pings, 0);

  run(client->warmupEngines(std::nullopt));
  run(client->warmupEngines(std::vector<EngineType>{}));
  run(client->warmupEngines(std::vector<EngineType>{EngineType::qwenASRSwiftStreaming, EngineType::soniox}));
  ASSERT_EQ(nexilo->warmups.size(), 3u);
  EXPECT_FALSE(nexilo->warmups[0].has_value());
  EXPECT_EQ(nexilo->warmups[1], std::vector<std::string>{});
  EXPECT_EQ(logs->count(R"(🔥 Warming up ASR engines selected=["qwen_asr_swift_streaming", "soniox"])"), 1u);
  EXPECT_EQ(logs->count("🔥 Warming up ASR engines selected=[]"), 2u);

  run(client->ping());
  run(client->sendFinalize("abc12", EngineType::soniox));  // shorter than 8: logged whole
  EXPECT_EQ(logs->count("🔔 sendFinalize: streamId=abc12, engine=soniox"), 1u);
  EXPECT_THAT(nexilo->finalizes, ElementsAre("abc12/soniox"));
}

TEST_F(OrchestratorClientTest, ALostConnectionFailsWaitersAndIsReconnectedByItself) {
  run(client->connect());
  nexilo->pushScript = {{std::nullopt, true}};
  auto push = spawn(client->pushAudio("stream-lost-0001", Data(320, 0), false, std::nullopt));
  ASSERT_TRUE(nexiloSaw([](auto& n) { return n.pushes.size() == 1; }));
  nexilo->dropClients();
  EXPECT_THAT(errorOf([&] { push.get(); }), ::testing::AnyOf(HasSubstr("Service error"), HasSubstr("Not connected")));
  ASSERT_TRUE(eventually([&] { return stateChanges().size() == 3; }));
  EXPECT_THAT(stateChanges(), ElementsAre(true, false, true));
  EXPECT_TRUE(eventually([&] { return logs->count("✅ Reconnection successful (attempt 1/3)") == 1; }));
  EXPECT_EQ(logs->count("reason=orchestrator_connection_interrupted"), 1u);
}

TEST_F(OrchestratorClientTest, WithNexiloGoneForGoodTheLoopTriesThreeTimesThenGivesUp) {
  run(client->connect());
  nexilo->stop();
  ASSERT_TRUE(eventually([&] { return logs->count("❌ All reconnection attempts failed") == 1; }, 10s));
  for (const char* n : {"1/3", "2/3", "3/3"}) {
    EXPECT_EQ(logs->count(std::string("❌ Reconnection failed (attempt ") + n + ")"), 1u) << n;
  }
  EXPECT_FALSE(run(client->snapshot()).reconnectLoopRunning);
  // The failed tries' own losses may repeat the false; nothing ever says true again.
  const auto changes = stateChanges();
  ASSERT_GE(changes.size(), 2u);
  EXPECT_TRUE(changes[0]);
  EXPECT_THAT(std::vector<bool>(changes.begin() + 1, changes.end()), ::testing::Each(false));
}

TEST_F(OrchestratorClientTest, AnOwnersConnectCancelsThePendingReconnectLoop) {
  auto options = OrchestratorClient::Options{};
  options.reconnectDelaySeconds = 30;  // the loop would wait long: the owner is quicker
  options.retryStepSeconds = 0.02;
  auto slowLoop = OrchestratorClient::make(pool.executor(), options);
  run(slowLoop->connect());
  nexilo->dropClients();
  ASSERT_TRUE(eventually([&] { return run(slowLoop->snapshot()).reconnectLoopRunning; }));
  run(slowLoop->connect());
  EXPECT_FALSE(run(slowLoop->snapshot()).reconnectLoopRunning);
  EXPECT_EQ(logs->count("auto_reconnect"), 0u);
  run(slowLoop->disconnect());
}

TEST_F(OrchestratorClientTest, DisconnectFailsWaitersButTellsTheHandlerOnlyWhenSomethingWasConnected) {
  run(client->disconnect());
  EXPECT_TRUE(stateChanges().empty());
  EXPECT_EQ(logs->count("Disconnected from Orchestrator service"), 1u);

  run(client->connect());
  nexilo->startScript.push_back({std::nullopt, true});
  auto started = spawn(client->startStream(request("stream-disc-0001")));
  ASSERT_TRUE(nexiloSaw([](auto& n) { return n.startRequests.size() == 1; }));
  run(client->disconnect());
  EXPECT_EQ(errorOf([&] { started.get(); }), "Not connected to Orchestrator service");
  EXPECT_THAT(stateChanges(), ElementsAre(true, false));
  EXPECT_FALSE(run(client->snapshot()).reconnectLoopRunning);
}

// The lease over the real client: audio captured before the stream existed reaches Nexilo
// first, in capture order, and the live audio after it.
TEST_F(OrchestratorClientTest, ALeaseOverTheClientDeliversQueuedAudioFirstAndInOrder) {
  auto lease = ASRStreamLease::make(client, 10000, nullptr, pool.executor());
  auto onLease = [&](auto work) { return run(asio::co_spawn(asio::make_strand(pool.executor()), std::move(work), use_awaitable)); };
  for (uint8_t tag = 1; tag <= 3; ++tag) {
    EXPECT_TRUE(onLease(lease->push(Data(3200, tag), 16000, 1, std::nullopt, true)).queued);
  }
  ASSERT_TRUE(onLease(lease->start(request("stream-lease-01"))));
  for (uint8_t tag = 4; tag <= 5; ++tag) {
    EXPECT_EQ(onLease(lease->push(Data(3200, tag), 16000, 1, std::nullopt, true)).physicalStreamId, "stream-lease-01");
  }
  EXPECT_THAT(nexilo->pushTags, ElementsAre(1, 2, 3, 4, 5));
  const auto closed = onLease(lease->close(Data(3200, 6), 1000, std::chrono::milliseconds(2000)));
  EXPECT_TRUE(closed.finalChunkSent);
  EXPECT_EQ(logs->count("pushAudio summary [stream-l]: chunks=6, sent=19200B"), 1u);
}

}  // namespace
}  // namespace parlix::test
