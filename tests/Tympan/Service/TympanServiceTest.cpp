// The speech service object's maintenance requests, its bounded waits for the engine
// coordinator, client counting with the delayed runtime shutdown, and the idle exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Tympan/Core/GlobalAPIKeys.h"
#include "Tympan/Service/SessionControlPlaneConfigStore.h"
#include "tests/Tympan/Service/TympanFixture.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::chunkCall;
using test::engines;
using test::sharedErrorOf;
using test::sharedError;
using test::startCall;
using test::TympanFixture;
using E = EngineType;
using C = SharedError::Case;

// A coordinator that takes long to appear, and requests that wait for it only briefly.
TympanOptions slowCoordinator(std::chrono::milliseconds creation, std::chrono::milliseconds wait) {
  TympanOptions options = test::fastOptions();
  options.coordinatorCreationDelay = creation;
  options.coordinatorReadyWait = wait;
  return options;
}

TEST(TympanServiceTest, RequestsThatNeedTheCoordinatorAnswerUnavailableWhenItDoesNotAppearInTime) {
  TympanFixture f(engines({{E::deepgram, {}}}), slowCoordinator(10s, 100ms));
  EXPECT_EQ(sharedErrorOf([&] { f.recognize(chunkCall("late", test::speech(160, 1))); }),
            sharedError(C::xpcServiceUnavailable, "ASR engine not ready"));
  EXPECT_EQ(sharedErrorOf([&] { f.startSession(startCall("late-start", {"deepgram"})); }),
            sharedError(C::xpcServiceUnavailable, "ASR engine not ready"));
  // The start stops counting just after its reply.
  EXPECT_TRUE(test::eventually([&] { return f.tympan->inFlightStartSessions() == 0; }));
  EXPECT_EQ(sharedErrorOf([&] { f.run([&](auto done) { f.tympan->preloadLocalEngines(std::nullopt, done); }); }),
            sharedError(C::xpcServiceUnavailable, "Engine coordinator not ready"));
  EXPECT_EQ(sharedErrorOf([&] { f.run([&](auto done) { f.tympan->sendFinalize("late", "deepgram", done); }); }),
            sharedError(C::xpcServiceUnavailable, "Engine coordinator not ready"));
  // These do not wait at all.
  EXPECT_EQ(sharedErrorOf([&] { f.run([&](auto done) { f.tympan->resetEngineHealth("deepgram", done); }); }),
            sharedError(C::xpcServiceUnavailable, "Engine coordinator not ready"));
  EXPECT_EQ(sharedErrorOf([&] { f.run([&](auto done) { f.tympan->resetEngineHealth("nope", done); }); }),
            sharedError(C::invalidParameter, "Unknown engine type: nope"));
  EXPECT_EQ(sharedErrorOf([&] { f.run([&](auto done) { f.tympan->sendFinalize("late", "", done); }); }),
            sharedError(C::invalidParameter, "Unknown engine type: "));
}

TEST(TympanServiceTest, RequestsArrivingBeforeTheCoordinatorWaitForItAndThenProceed) {
  TympanFixture f(engines({{E::deepgram, {}}}), slowCoordinator(150ms, 5s));
  auto start = f.startSessionAsync(startCall("patient", {"deepgram"}));
  auto status = std::make_shared<std::promise<std::string>>();
  f.tympan->getStatus([status](std::exception_ptr, std::string data) { status->set_value(data); });
  // The status probe answers at once, with zero bytes.
  EXPECT_EQ(status->get_future().wait_for(50ms), std::future_status::ready);
  start.get();
  EXPECT_TRUE(f.tympan->isStreamTracked("patient"));
}

TEST(TympanServiceTest, CancelForgetsTheStreamOrPassesThePlatformEnginesErrorOn) {
  {
    TympanFixture f(engines({{E::deepgram, {}}}));
    f.ready().startSession(startCall("cancel-me", {"deepgram"}));
    f.run([&](auto done) { f.tympan->cancelRecognition("cancel-me", done); });
    EXPECT_EQ(f.journal->count(E::deepgram, "cancel", "cancel-me"), 1u);
    EXPECT_FALSE(f.tympan->isStreamTracked("cancel-me"));
    EXPECT_FALSE(f.tympan->hasLifecycle("cancel-me"));
    EXPECT_FALSE(SessionControlPlaneConfigStore::config("cancel-me"));
    // A stream never started is cancelled just as well.
    f.run([&](auto done) { f.tympan->cancelRecognition("never-started", done); });
  }
  {
    // Without a coordinator the platform recogniser is asked, which knows no such stream.
    TympanFixture f(engines({{E::deepgram, {}}}), slowCoordinator(10s, 50ms));
    f.recognizeAsync(chunkCall("kept", test::speech(160, 1))).wait();
    ASSERT_TRUE(f.tympan->hasLifecycle("kept"));
    EXPECT_EQ(sharedErrorOf([&] { f.run([&](auto done) { f.tympan->cancelRecognition("kept", done); }); }),
              sharedError(C::streamNotFound, "kept"));
    EXPECT_TRUE(f.tympan->hasLifecycle("kept"));
  }
}

TEST(TympanServiceTest, PreloadWithOnlyUnknownEnginesPassesAnEmptySelection) {
  test::LogCapture::install();
  TympanFixture f(engines({{E::qwenASRSwiftStreaming, {}}}));
  f.ready().run([&](auto done) { f.tympan->preloadLocalEngines(std::vector<std::string>{"nope"}, done); });
  EXPECT_TRUE(test::LogCapture::contains(R"(开始预加载本地引擎运行时 selected=["nope"])"));
  EXPECT_EQ(f.journal->count(E::qwenASRSwiftStreaming, "build"), 0u);
  f.run([&](auto done) { f.tympan->preloadLocalEngines(std::nullopt, done); });
  EXPECT_TRUE(test::LogCapture::contains(R"(开始预加载本地引擎运行时 selected=["default"])"));
  EXPECT_EQ(f.journal->count(E::qwenASRSwiftStreaming, "preload"), 1u);
}

TEST(TympanServiceTest, ApiKeysReplaceTheWholeMapAndBadDataChangesNothing) {
  test::LogCapture::install();
  TympanFixture f(engines({}));
  f.run([&](auto done) { f.tympan->setApiKeys(R"({"deepgram":" dg-secret-1 "})", done); });
  EXPECT_EQ(GlobalAPIKeys::globalAPIKey(E::deepgram), "dg-secret-1");

  const std::string error = sharedErrorOf([&] { f.run([&](auto done) { f.tympan->setApiKeys(R"({"deepgram": sk-leak})", done); }); });
  EXPECT_THAT(error, ::testing::StartsWith(sharedError(C::invalidParameter, "Failed to decode API keys: Decoding failed: ")));
  EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("sk-leak")));
  EXPECT_EQ(GlobalAPIKeys::globalAPIKey(E::deepgram), "dg-secret-1");

  f.run([&](auto done) { f.tympan->setApiKeys("{}", done); });
  EXPECT_EQ(GlobalAPIKeys::globalAPIKey(E::deepgram), std::nullopt);
  EXPECT_TRUE(test::LogCapture::contains("已更新云端引擎 API Key，数量: 0"));
  for (const auto& line : test::LogCapture::lines()) {
    EXPECT_EQ(line.find("dg-secret-1"), std::string::npos) << line;
    EXPECT_EQ(line.find("sk-leak"), std::string::npos) << line;
  }
}

TEST(TympanServiceTest, TheDeepgramDiagnosticLineShowsNoSecrets) {
  test::LogCapture::install();
  TympanFixture f(engines({{E::deepgram, {}}}));
  StartSessionCall call = startCall("dg", {"deepgram"});
  call.engineConfigsData =
      R"({"deepgram":{"apiKey":"dg-key-77","modelId":" nova-3 ","endpoint":"wss://user:pw9@api.example.com/v1/listen?token=tk5"}})";
  f.ready().startSession(call);
  EXPECT_TRUE(test::LogCapture::contains(
      "[Deepgram] startSession decoded config: source=streamConfig, model=nova-3, language="));
  EXPECT_TRUE(test::LogCapture::contains("endpoint=wss://api.example.com/v1/listen"));
  for (const auto& line : test::LogCapture::lines()) {
    for (const char* secret : {"dg-key-77", "pw9", "tk5"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST(TympanServiceTest, SendFinalizeReachesTheEngineOfAStartedStream) {
  TympanFixture f(engines({{E::deepgram, {}}}));
  f.ready().startSession(startCall("flush", {"deepgram"}));
  f.run([&](auto done) { f.tympan->sendFinalize("flush", "deepgram", done); });
  EXPECT_EQ(f.journal->count(E::deepgram, "sendFinalize", "flush"), 1u);
}

TEST(TympanServiceTest, TheLastClientLeavingShutsLocalRuntimesDownUnlessAClientComesBack) {
  TympanOptions options = test::fastOptions();
  options.runtimeShutdownGrace = 80ms;
  TympanFixture f(engines({{E::qwenASRSwiftStreaming, {}}}), options);
  f.ready().startSession(startCall("s", {"qwen_asr_swift_streaming"}));

  f.tympan->clientConnected();
  f.tympan->clientConnected();
  f.tympan->clientDisconnected("invalidation");
  EXPECT_EQ(f.tympan->activeClientConnections(), 1);
  f.tympan->clientDisconnected("invalidation");
  f.tympan->clientConnected();  // back within the grace period
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.journal->count(E::qwenASRSwiftStreaming, "shutdown"), 0u);

  f.tympan->clientDisconnected("invalidation");
  f.tympan->clientDisconnected("invalidation");  // never below zero
  EXPECT_EQ(f.tympan->activeClientConnections(), 0);
  EXPECT_TRUE(test::eventually([&] { return f.journal->count(E::qwenASRSwiftStreaming, "shutdown") == 1; }));
}

TEST(TympanServiceTest, IdleExitWaitsForNoClientsNoStreamsNoStartsAndTheIdleWindow) {
  TympanOptions options = test::fastOptions();
  options.idleTickInterval = 20ms;
  options.idleTimeout = 150ms;
  TympanFixture f(engines({{E::deepgram, {.startDelayMs = 300}}}), options);
  f.ready();

  f.tympan->clientConnected();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(f.idleExits.load(), 0);  // a client is connected
  f.tympan->clientDisconnected("invalidation");

  auto start = f.startSessionAsync(startCall("busy", {"deepgram"}));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(f.idleExits.load(), 0);  // a start is in flight
  start.get();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(f.idleExits.load(), 0);  // the stream has active engines

  f.run([&](auto done) { f.tympan->cancelRecognition("busy", done); });
  EXPECT_TRUE(test::eventually([&] { return f.idleExits.load() == 1; }, 2s));
}

}  // namespace
}  // namespace parlix
