// The engine coordinator on test engines through the real registry: loading, session
// starts, parallel recognition, isolation, circuit-breaker skips, races, ends, finalize
// routing and preload.
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Tympan/Testing/TestEngine.h"
#include "tests/Tympan/Service/ServiceTestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::CoordinatorFixture;
using test::engines;
using test::sharedErrorOf;
using test::sharedError;
using E = EngineType;
using C = SharedError::Case;
using ::testing::ElementsAre;

TestEngineBehavior slow(int64_t processDelayMs) { return {.processDelayMs = processDelayMs}; }
TestEngineBehavior failing(TestEngineFailure failure) { return {.failProcess = failure}; }
TestEngineBehavior silentEngine() { return {.silent = true}; }

std::map<E, TestEngineBehavior> allNine() {
  std::map<E, TestEngineBehavior> out;
  const EngineRegistry registry = EngineRegistry::standard();
  for (const auto& row : registry.descriptors()) out[row.engineType] = {};
  return out;
}

std::vector<std::string> buildOrder(const TestEngineJournal& journal) {
  std::vector<std::string> out;
  for (const auto& e : journal.entries()) {
    if (e.operation == "build") out.emplace_back(EngineTypes::rawValue(e.engine));
  }
  return out;
}

TEST(EngineRegistryTest, StandardTableHasNineRowsWithTiersAndPlaceholderBuilders) {
  const EngineRegistry registry = EngineRegistry::standard();
  std::vector<std::string> rows;
  for (const auto& row : registry.descriptors()) {
    rows.push_back(std::string(EngineTypes::rawValue(row.engineType)) + ":" +
                   std::string(EngineProductionTiers::rawValue(row.productionTier)));
  }
  EXPECT_THAT(rows, ElementsAre("speech_analyzer:secondary", "apple_speech:secondary", "deepgram:experimental",
                                "soniox:experimental", "elevenlabs:experimental", "parlix_cloud:experimental",
                                "qwen_asr_swift_streaming:production", "nemotron_asr_swift_streaming:experimental",
                                "voxtral_asr_swift_streaming:experimental"));
  EXPECT_EQ(registry.descriptor(E::groq), nullptr);
  EXPECT_EQ(EngineProductionTiers::fromRawValue("Production"), std::nullopt);

  IoThreadPool pool(2);
  auto coordinator = test::await(pool, EngineCoordinator::create(pool.executor(), AggregationStrategy::hybrid, registry));
  const struct { E engine; std::string error; } kCases[] = {
      {E::deepgram, sharedError(C::asrEngineUnavailable, "Engine not registered: deepgram")},
      {E::speechAnalyzer, sharedError(C::asrEngineUnavailable, "SpeechAnalyzer requires macOS 26+")},
      {E::groq, sharedError(C::asrEngineUnavailable, "Engine not registered: groq")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(EngineTypes::rawValue(c.engine));
    EXPECT_EQ(sharedErrorOf([&] { test::await(pool, coordinator->makeEngine(c.engine)); }), c.error);
  }
}

TEST(EngineCoordinatorTest, LoadsAvailableTypesInPriorityOrderAndOnlyOnce) {
  test::LogCapture::install();
  CoordinatorFixture f(engines(allNine()));
  EXPECT_TRUE(test::LogCapture::contains("Aggregation Strategy: hybrid"));
  EXPECT_TRUE(test::LogCapture::contains("Engines load on first startSession/preload"));

  f.run(f.coordinator->loadEngines(std::nullopt));
  EXPECT_THAT(buildOrder(*f.journal),
              ElementsAre("speech_analyzer", "apple_speech", "qwen_asr_swift_streaming", "deepgram", "soniox",
                          "elevenlabs", "parlix_cloud", "nemotron_asr_swift_streaming", "voxtral_asr_swift_streaming"));
  EXPECT_TRUE(test::LogCapture::contains("Total engines loaded: 9/9"));

  f.run(f.coordinator->loadEngines(std::nullopt));
  f.run(f.coordinator->loadEngines(std::set<E>{}));
  EXPECT_EQ(buildOrder(*f.journal).size(), 9u);
  EXPECT_EQ(f.run(f.coordinator->engineCount()), 9u);
}

TEST(EngineCoordinatorTest, EnginesThatFailToBuildOrAreUnavailableAreTriedAgainNextLoad) {
  CoordinatorFixture f(engines({{E::deepgram, {.failBuild = TestEngineFailure{}}},
                                {E::soniox, {.available = false}},
                                {E::elevenLabs, {}}}));
  f.run(f.coordinator->loadEngines(std::nullopt));
  EXPECT_EQ(f.run(f.coordinator->enabledEngineTypes()), std::set<E>{E::elevenLabs});
  f.run(f.coordinator->loadEngines(std::nullopt));
  EXPECT_EQ(f.journal->count(E::deepgram, "build"), 2u);
  EXPECT_EQ(f.journal->count(E::soniox, "build"), 2u);
  EXPECT_EQ(f.journal->count(E::elevenLabs, "build"), 1u);
}

TEST(EngineCoordinatorTest, OverlappingLoadsRegisterOneEnginePerType) {
  CoordinatorFixture f(engines({{E::deepgram, {.buildDelayMs = 50}}}));
  auto first = asio::co_spawn(f.pool.executor(), f.coordinator->loadEngines(std::nullopt), asio::use_future);
  f.run(f.coordinator->loadEngines(std::nullopt));
  first.get();
  EXPECT_EQ(f.run(f.coordinator->engineCount()), 1u);
}

TEST(EngineCoordinatorTest, RequestedEngineTypesPrefersSelectionThenConfiguredTypes) {
  const EngineCoordinator::EngineConfigs configs{{E::soniox, EngineStreamConfig{}}};
  EXPECT_EQ(EngineCoordinator::requestedEngineTypes(std::vector<E>{E::deepgram}, configs), std::set<E>{E::deepgram});
  EXPECT_EQ(EngineCoordinator::requestedEngineTypes(std::vector<E>{}, configs), std::set<E>{E::soniox});
  EXPECT_EQ(EngineCoordinator::requestedEngineTypes(std::vector<E>{}, EngineCoordinator::EngineConfigs{}), std::nullopt);
  EXPECT_EQ(EngineCoordinator::requestedEngineTypes(std::nullopt, std::nullopt), std::nullopt);
}

TEST(EngineCoordinatorTest, StartSucceedsWhenAtLeastOneSelectedEngineStarts) {
  CoordinatorFixture f(engines({{E::deepgram, {}}, {E::soniox, {.failStart = TestEngineFailure{}}}, {E::elevenLabs, {}}}));
  f.start("stream-one", {E::deepgram, E::soniox, E::groq});
  EXPECT_EQ(f.run(f.coordinator->activeEngineTypes("stream-one")), std::set<E>{E::deepgram});
  // Only the selection was loaded.
  EXPECT_EQ(f.journal->count(E::elevenLabs, "build"), 0u);
  EXPECT_TRUE(f.run(f.coordinator->hasActiveStreams()));
}

TEST(EngineCoordinatorTest, StartWithoutSelectionUsesConfiguredEnginesElseEveryEngine) {
  CoordinatorFixture f(engines({{E::deepgram, {}}, {E::soniox, {}}}));
  f.run(f.coordinator->startSession("configured", 16000, 1, std::nullopt, std::nullopt,
                                    EngineCoordinator::EngineConfigs{{E::soniox, EngineStreamConfig{.apiKey = "k3y"}}},
                                    std::vector<E>{}));
  EXPECT_EQ(f.run(f.coordinator->activeEngineTypes("configured")), std::set<E>{E::soniox});
  EXPECT_THAT(f.journal->details(E::soniox, "streamConfig", "configured"), ElementsAre("3"));

  f.run(f.coordinator->startSession("all", 16000, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(f.run(f.coordinator->activeEngineTypes("all")), (std::set<E>{E::deepgram, E::soniox}));
}

TEST(EngineCoordinatorTest, FailedStartsReportTheSingleSharedErrorOrASummary) {
  const TestEngineFailure auth{.kind = "auth", .message = "bad key"};
  const TestEngineFailure plain{.kind = "plain", .message = "socket closed"};
  CoordinatorFixture f(engines({{E::deepgram, {.failStart = auth}}, {E::soniox, {.failStart = plain}},
                                {E::elevenLabs, {.failStart = plain}}}));
  EXPECT_EQ(sharedErrorOf([&] { f.start("a", {E::deepgram}); }), sharedError(C::asrEngineAuthFailed, "deepgram"));
  EXPECT_EQ(sharedErrorOf([&] { f.start("b", {E::soniox}); }),
            sharedError(C::asrEngineUnavailable, "All engines failed to start session: soniox: socket closed"));
  const std::string both = sharedErrorOf([&] { f.start("c", {E::soniox, E::elevenLabs}); });
  EXPECT_THAT(both, ::testing::HasSubstr("All engines failed to start session: "));
  EXPECT_THAT(both, ::testing::HasSubstr("soniox: socket closed"));
  EXPECT_THAT(both, ::testing::HasSubstr("elevenlabs: socket closed"));
  EXPECT_EQ(sharedErrorOf([&] { f.start("d", {E::parlixCloud}); }),
            sharedError(C::asrEngineUnavailable, "所选引擎当前不可用，请在设置中选择其他引擎"));
  EXPECT_FALSE(f.run(f.coordinator->hasActiveStreams()));
}

TEST(EngineCoordinatorTest, EndDuringStartCancelsTheLateEngineAndTheStartIsCancelled) {
  test::LogCapture::install();
  CoordinatorFixture f(engines({{E::deepgram, {.startDelayMs = 150}}}));
  auto start = asio::co_spawn(f.pool.executor(),
                              f.coordinator->startSession("raced", 16000, 1, std::nullopt, std::nullopt, std::nullopt,
                                                          std::vector<E>{E::deepgram}),
                              asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return f.journal->count(E::deepgram, "start") == 1; }));
  f.run(f.coordinator->endSession("raced"));
  EXPECT_TRUE(test::LogCapture::contains("endSession 到达时 startSession 在途: raced"));

  EXPECT_EQ(sharedErrorOf([&] { start.get(); }), sharedError(C::operationCancelled, ""));
  EXPECT_EQ(f.journal->count(E::deepgram, "cancel", "raced"), 1u);
  EXPECT_EQ(f.journal->count(E::deepgram, "release", "raced"), 1u);
  EXPECT_EQ(f.run(f.coordinator->activeEngineTypes("raced")), std::nullopt);
  EXPECT_TRUE(test::LogCapture::contains("start/terminate 竞态: raced 已被终止，就地回收 1 个迟到启动的引擎"));
}

TEST(EngineCoordinatorTest, ChunkGoesToAllEnginesAndTheFirstNonEmptyResultWinsTheRace) {
  CoordinatorFixture f(engines({{E::deepgram, slow(60)}, {E::soniox, silentEngine()}}));
  std::vector<RecognitionResult> firsts;
  std::mutex mutex;
  f.run(f.coordinator->setOnFirstResult([&](const RecognitionResult& r) {
    std::lock_guard lock(mutex);
    firsts.push_back(r);
  }));
  f.start("race", {E::deepgram, E::soniox});

  const auto chunk = test::speech(1600, 1);
  const AggregatedResults aggregated = f.run(f.coordinator->recognizeInParallel("race", chunk, std::nullopt, std::nullopt));
  ASSERT_TRUE(aggregated.primaryResult);
  EXPECT_EQ(aggregated.primaryResult->text, *TestEngine::wordFor(chunk));
  // The silent engine answered first, but without text: the slower one won.
  EXPECT_EQ(f.journal->count(E::soniox, "cancel", "race"), 1u);
  EXPECT_EQ(f.run(f.coordinator->activeEngineTypes("race")), std::set<E>{E::deepgram});

  f.run(f.coordinator->recognizeInParallel("race", test::speech(1600, 2), std::nullopt, std::nullopt));
  EXPECT_EQ(f.journal->count(E::soniox, "process", "race"), 1u);
  EXPECT_EQ(f.journal->count(E::deepgram, "process", "race"), 2u);
  std::lock_guard lock(mutex);
  ASSERT_EQ(firsts.size(), 1u);
  EXPECT_EQ(firsts[0].engineType, E::deepgram);
}

TEST(EngineCoordinatorTest, AFailingEngineIsIsolatedAndTheOthersGoOn) {
  CoordinatorFixture f(engines({{E::deepgram, failing({.kind = "plain", .message = "decoder crashed"})},
                                {E::soniox, silentEngine()}}));
  f.start("iso", {E::deepgram, E::soniox});
  const AggregatedResults aggregated =
      f.run(f.coordinator->recognizeInParallel("iso", test::speech(1600, 1), std::nullopt, std::nullopt));
  EXPECT_FALSE(aggregated.primaryResult);
  EXPECT_EQ(f.run(f.coordinator->activeEngineTypes("iso")), std::set<E>{E::soniox});
  EXPECT_EQ(f.journal->count(E::deepgram, "cancel", "iso"), 1u);

  f.run(f.coordinator->recognizeInParallel("iso", test::speech(1600, 2), std::nullopt, std::nullopt));
  EXPECT_EQ(f.journal->count(E::deepgram, "process", "iso"), 1u);
  EXPECT_EQ(f.journal->count(E::soniox, "process", "iso"), 2u);
}

TEST(EngineCoordinatorTest, ChunkFailsWhenEveryEngineFailsOrNoneIsLeft) {
  const TestEngineFailure plainA{.kind = "plain", .message = "b failure"};
  const TestEngineFailure plainB{.kind = "plain", .message = "a failure"};
  CoordinatorFixture f(engines({{E::deepgram, failing(plainA)},
                                {E::soniox, failing(plainB)},
                                {E::elevenLabs, failing({.kind = "auth", .message = "revoked"})}}));
  f.start("two", {E::deepgram, E::soniox});
  EXPECT_EQ(sharedErrorOf([&] { f.run(f.coordinator->recognizeInParallel("two", test::speech(160, 1), std::nullopt, std::nullopt)); }),
            sharedError(C::asrEngineUnavailable,
                        "All active ASR engines failed for stream two: deepgram: b failure; soniox: a failure"));
  EXPECT_EQ(sharedErrorOf([&] { f.run(f.coordinator->recognizeInParallel("two", test::speech(160, 2), std::nullopt, std::nullopt)); }),
            sharedError(C::asrEngineUnavailable, "No active ASR engines remain for stream two"));

  f.start("one-of-them-long-id", {E::elevenLabs});
  EXPECT_EQ(sharedErrorOf([&] {
              f.run(f.coordinator->recognizeInParallel("one-of-them-long-id", test::speech(160, 1), std::nullopt,
                                                       std::nullopt));
            }),
            sharedError(C::asrEngineAuthFailed, "elevenlabs"));
}

TEST(EngineCoordinatorTest, ChunkForAStreamNeverStartedCallsNoEngine) {
  CoordinatorFixture f(engines({{E::deepgram, {}}}));
  f.run(f.coordinator->loadEngines(std::nullopt));
  const AggregatedResults aggregated =
      f.run(f.coordinator->recognizeInParallel("nobody", test::speech(160, 1), std::vector<E>{E::soniox}, std::nullopt));
  EXPECT_FALSE(aggregated.primaryResult);
  EXPECT_EQ(f.journal->count(E::deepgram, "process"), 0u);
}

TEST(EngineCoordinatorTest, OpenCircuitSkipsAnEngineUntilItsConfigurationChanges) {
  CoordinatorFixture f(engines({{E::deepgram, {.finalizeFailedStatus = TestEngineFailure{}}}, {E::soniox, silentEngine()}}));
  const EngineCoordinator::EngineConfigs keyA{{E::deepgram, {.apiKey = "a"}}, {E::soniox, {.apiKey = "s"}}};
  f.run(f.coordinator->startSession("s1", 16000, 1, std::nullopt, std::nullopt, keyA, std::nullopt));
  // Five failed finalizes open the engine's circuit.
  for (int i = 0; i < 5; ++i) f.run(f.coordinator->finalize("s1", E::deepgram, 1.0));

  f.run(f.coordinator->recognizeInParallel("s1", test::speech(160, 1), std::nullopt, std::nullopt));
  EXPECT_EQ(f.journal->count(E::deepgram, "process", "s1"), 0u);
  EXPECT_EQ(f.journal->count(E::soniox, "process", "s1"), 1u);

  // The same configuration again keeps the circuit open; a new key gives a fresh one.
  f.run(f.coordinator->startSession("s2", 16000, 1, std::nullopt, std::nullopt, keyA, std::nullopt));
  f.run(f.coordinator->recognizeInParallel("s2", test::speech(160, 1), std::nullopt, std::nullopt));
  EXPECT_EQ(f.journal->count(E::deepgram, "process", "s2"), 0u);
  EngineCoordinator::EngineConfigs keyB = keyA;
  keyB[E::deepgram].apiKey = "b";
  f.run(f.coordinator->startSession("s3", 16000, 1, std::nullopt, std::nullopt, keyB, std::nullopt));
  f.run(f.coordinator->recognizeInParallel("s3", test::speech(160, 1), std::nullopt, std::nullopt));
  EXPECT_EQ(f.journal->count(E::deepgram, "process", "s3"), 1u);
}

TEST(EngineCoordinatorTest, EveryCircuitOpenStillSendsTheChunk) {
  CoordinatorFixture f(engines({{E::deepgram, {.finalizeFailedStatus = TestEngineFailure{}}}}));
  f.start("s", {E::deepgram});
  for (int i = 0; i < 5; ++i) f.run(f.coordinator->finalize("s", E::deepgram, 1.0));
  f.run(f.coordinator->recognizeInParallel("s", test::speech(160, 1), std::nullopt, std::nullopt));
  EXPECT_EQ(f.journal->count(E::deepgram, "process", "s"), 1u);
}

TEST(EngineCoordinatorTest, EndSessionEndsActiveEnginesAndForgetsTheStream) {
  CoordinatorFixture f(engines({{E::deepgram, {}}, {E::soniox, {}}}));
  f.start("ending", {E::deepgram, E::soniox});
  f.run(f.coordinator->endSession("ending"));
  EXPECT_EQ(f.journal->count(E::deepgram, "end", "ending"), 1u);
  EXPECT_EQ(f.journal->count(E::soniox, "end", "ending"), 1u);
  EXPECT_EQ(f.journal->count(E::soniox, "release", "ending"), 1u);
  EXPECT_EQ(f.run(f.coordinator->activeEngineTypes("ending")), std::nullopt);
  EXPECT_FALSE(f.run(f.coordinator->hasActiveStreams()));
  // Ending a stream that never started is harmless.
  f.run(f.coordinator->cancelSession("never"));
}

TEST(EngineCoordinatorTest, FinalizeTimeOutFollowsTheEnginesCap) {
  const struct { E engine; std::optional<double> given; const char* passed; } kCases[] = {
      {E::nemotronASRSwiftStreaming, std::nullopt, "30.000"}, {E::deepgram, 100.0, "3.000"},
      {E::qwenASRSwiftStreaming, 100.0, "30.000"},         {E::voxtralASRSwiftStreaming, 100.0, "3.000"},
      {E::deepgram, 0.0, "0.050"},                         {E::soniox, 2.0, "2.000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(EngineTypes::rawValue(c.engine));
    CoordinatorFixture f(engines({{c.engine, {}}}));
    f.start("t", {c.engine});
    f.run(f.coordinator->finalize("t", c.engine, c.given));
    EXPECT_THAT(f.journal->details(c.engine, "finalize", "t"), ElementsAre(c.passed));
  }
}

TEST(EngineCoordinatorTest, FinalizeStampsItsResultsWithTheOperationTime) {
  CoordinatorFixture f(engines({{E::deepgram, {}}}));
  f.start("f", {E::deepgram});
  const auto a = test::speech(1600, 1), b = test::speech(1600, 2);
  f.run(f.coordinator->recognizeInParallel("f", a, std::nullopt, std::nullopt));
  f.run(f.coordinator->recognizeInParallel("f", b, std::nullopt, std::nullopt));
  const auto results = f.run(f.coordinator->finalize("f", E::deepgram, 1.0));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, TestEngine::transcriptFor({a, b}));
  EXPECT_TRUE(results[0].isFinal);
  ASSERT_TRUE(results[0].metadata);
  EXPECT_TRUE(results[0].metadata->contains("swift_coord_finalize_operation_ms"));
}

TEST(EngineCoordinatorTest, FinalizeFailuresReachTheCallerOnlyWhenSelected) {
  CoordinatorFixture f(engines({{E::deepgram, {.failFinalize = TestEngineFailure{.kind = "plain", .message = "HTTP 401 Unauthorized"}}},
                                {E::soniox, {.failFinalize = TestEngineFailure{.kind = "plain", .message = "read timeout"}}},
                                {E::elevenLabs, {.finalizeFailedStatus = TestEngineFailure{.kind = "auth"}}}}));
  f.start("x", {E::deepgram, E::soniox, E::elevenLabs});
  EXPECT_EQ(sharedErrorOf([&] { f.run(f.coordinator->finalize("x", E::deepgram, 1.0)); }), "other: HTTP 401 Unauthorized");
  EXPECT_TRUE(f.run(f.coordinator->finalize("x", E::soniox, 1.0)).empty());
  EXPECT_EQ(sharedErrorOf([&] { f.run(f.coordinator->finalize("x", E::elevenLabs, 1.0)); }),
            sharedError(C::asrEngineAuthFailed, "elevenlabs"));
  // No engine of the type: an empty list, never an error.
  EXPECT_TRUE(f.run(f.coordinator->finalize("x", E::parlixCloud, 1.0)).empty());
}

TEST(EngineCoordinatorTest, ShouldPropagateFinalizeErrorClassifiesByCaseAndText) {
  const struct { const char* name; std::exception_ptr error; bool propagate; } kCases[] = {
      {"plain unauthorized", std::make_exception_ptr(Error("UnAuthorized request")), true},
      {"plain quota", std::make_exception_ptr(Error("quota_exceeded")), true},
      {"plain time-out", std::make_exception_ptr(Error("request timed out")), false},
      {"auth case", std::make_exception_ptr(SharedError::asrEngineAuthFailed("deepgram", "x")), true},
      {"rate limited", std::make_exception_ptr(SharedError::asrEngineRateLimited("deepgram")), true},
      {"unavailable plain", std::make_exception_ptr(SharedError::asrEngineUnavailable("gone")), false},
      {"unavailable model", std::make_exception_ptr(SharedError::asrEngineUnavailable("Invalid_Model nova")), true},
      {"invalid parameter model", std::make_exception_ptr(SharedError::invalidParameter("no model specified")), true},
      {"stream not found", std::make_exception_ptr(SharedError::streamNotFound("unauthorized")), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EngineCoordinator::shouldPropagateFinalizeError(c.error), c.propagate);
  }
}

TEST(EngineCoordinatorTest, SendFinalizeReachesOnlyActiveEnginesAndPassesTheirErrorOn) {
  CoordinatorFixture f(engines({{E::deepgram, {}}, {E::soniox, {.failSendFinalize = TestEngineFailure{}}}}));
  f.start("sf", {E::deepgram, E::soniox});
  f.run(f.coordinator->sendFinalize("sf", E::deepgram));
  f.run(f.coordinator->sendFinalize("other", E::deepgram));
  EXPECT_EQ(f.journal->count(E::deepgram, "sendFinalize"), 1u);
  EXPECT_EQ(sharedErrorOf([&] { f.run(f.coordinator->sendFinalize("sf", E::soniox)); }),
            sharedError(C::asrRecognitionFailed, "test engine failure"));
}

TEST(EngineCoordinatorTest, ProcessAudioNeedsALoadedEngineThatTheStreamStarted) {
  CoordinatorFixture f(engines({{E::deepgram, {}}, {E::soniox, {}}}));
  f.start("p", {E::deepgram});
  f.run(f.coordinator->loadEngines(std::nullopt));
  EXPECT_EQ(sharedErrorOf([&] { f.run(f.coordinator->processAudio(E::elevenLabs, "p", test::speech(160, 1))); }),
            sharedError(C::asrEngineUnavailable, "Engine not loaded: elevenlabs"));
  EXPECT_EQ(sharedErrorOf([&] { f.run(f.coordinator->processAudio(E::soniox, "p-full-stream-id", test::speech(160, 1))); }),
            sharedError(C::streamNotFound, "p-full-stream-id"));
  EXPECT_EQ(f.run(f.coordinator->processAudio(E::deepgram, "p", test::speech(160, 1))).size(), 1u);
}

TEST(EngineCoordinatorTest, PreloadWarmsTheProductionLocalEngine) {
  test::LogCapture::install();
  CoordinatorFixture f(engines({{E::qwenASRSwiftStreaming, {}}, {E::nemotronASRSwiftStreaming, {}}, {E::deepgram, {}}}));
  f.run(f.coordinator->loadEngines(std::set<E>{E::deepgram}));
  f.run(f.coordinator->preloadLocalEngines(std::nullopt));
  EXPECT_EQ(f.journal->count(E::qwenASRSwiftStreaming, "preload"), 1u);
  EXPECT_EQ(f.journal->count(E::nemotronASRSwiftStreaming, "build"), 0u);
  EXPECT_TRUE(test::LogCapture::contains(
      R"(local engine preload complete: scope=production, targets=["qwen_asr_swift_streaming"], preloaded=1, skipped=1)"));
}

TEST(EngineCoordinatorTest, PreloadDuringAStreamDoesNothingAndAFailedWarmUpIsOnlyLogged) {
  test::LogCapture::install();
  CoordinatorFixture f(engines({{E::qwenASRSwiftStreaming, {.failPreload = TestEngineFailure{}}}, {E::deepgram, {}}}));
  f.start("busy", {E::deepgram});
  f.run(f.coordinator->preloadLocalEngines(std::nullopt));
  EXPECT_EQ(f.journal->count(E::qwenASRSwiftStreaming, "build"), 0u);

  f.run(f.coordinator->endSession("busy"));
  f.run(f.coordinator->preloadLocalEngines(std::set<E>{E::qwenASRSwiftStreaming}));
  EXPECT_EQ(f.journal->count(E::qwenASRSwiftStreaming, "preload"), 1u);
  EXPECT_TRUE(test::LogCapture::contains("引擎预加载失败"));
  EXPECT_TRUE(test::LogCapture::contains("scope=selected"));
  EXPECT_TRUE(test::LogCapture::contains("preloaded=0"));
}

TEST(EngineCoordinatorTest, NonLocalSelectionReleasesLocalRuntimesNoStreamUses) {
  CoordinatorFixture f(engines({{E::qwenASRSwiftStreaming, {}}, {E::nemotronASRSwiftStreaming, {}}, {E::deepgram, {}}}));
  f.start("uses-qwen", {E::qwenASRSwiftStreaming});
  f.run(f.coordinator->loadEngines(std::nullopt));
  f.run(f.coordinator->preloadLocalEngines(std::set<E>{E::deepgram}));
  EXPECT_EQ(f.journal->count(E::nemotronASRSwiftStreaming, "shutdown"), 1u);
  EXPECT_EQ(f.journal->count(E::qwenASRSwiftStreaming, "shutdown"), 0u);
  EXPECT_EQ(f.run(f.coordinator->enabledEngineTypes()), (std::set<E>{E::qwenASRSwiftStreaming, E::deepgram}));

  // Once the stream ends, its local engine goes too; shutting every runtime down keeps the registry.
  f.run(f.coordinator->endSession("uses-qwen"));
  EXPECT_EQ(f.journal->count(E::qwenASRSwiftStreaming, "shutdown"), 1u);
  f.run(f.coordinator->shutdownAllRuntimes());
  EXPECT_EQ(f.journal->count(E::deepgram, "shutdown"), 1u);
  EXPECT_EQ(f.run(f.coordinator->enabledEngineTypes()), std::set<E>{E::deepgram});
}

}  // namespace
}  // namespace parlix
