// The Deepgram engine against a loopback fake of the provider: Nova and Flux dialogues,
// finalize and close, KeepAlive, warm connections, refusals and connection errors.
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "Platform/Net/EndpointPolicy.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Core/GlobalAPIKeys.h"
#include "Tympan/Deepgram/DeepgramEngineDelegate.h"
#include "tests/Platform/Net/NetTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/CloudASRDialogues.h"
#include "tests/fakes/FakeServer.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::FakeWebSocket;
namespace dg = fakes::deepgram;

constexpr const char* kSession = "11111111-aaaa-bbbb-cccc-000000000001";

std::vector<uint8_t> pcm(std::size_t bytes) { return std::vector<uint8_t>(bytes, 7); }

GlobalASRConfig languageConfig(const std::string& language, std::optional<DeepgramAdvancedOptions> options = {}) {
  GlobalASRConfig config;
  config.primaryLanguage = language;
  config.deepgramAdvanced = std::move(options);
  return config;
}

SharedError sharedErrorOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    return e;
  }
}

// Text frames of a connection with the given type, in order.
std::size_t countControl(const std::shared_ptr<FakeWebSocket>& ws, const std::string& type) {
  std::size_t n = 0;
  for (const auto& frame : ws->received()) n += fakes::frameType(frame) == type ? 1 : 0;
  return n;
}

std::vector<std::size_t> audioSizes(const std::shared_ptr<FakeWebSocket>& ws) {
  std::vector<std::size_t> sizes;
  for (const auto& frame : ws->received()) {
    if (!frame.isText()) sizes.push_back(frame.payload.size());
  }
  return sizes;
}

// Only the first connection of a path plays `script`; pre-heated ones just listen.
fakes::FakeServer::Dialogue firstConnection(fakes::FakeServer::Dialogue script) {
  auto count = std::make_shared<std::atomic<int>>(0);
  return [count, script](FakeWebSocket& ws) -> asio::awaitable<void> {
    if (count->fetch_add(1) == 0) {
      co_await script(ws);
    } else {
      co_await ws.readUntilEnd();
    }
  };
}

class DeepgramEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = test::LogRecorder::install();
    ASSERT_TRUE(platform::EndpointPolicy::setOverride("deepgram", server.wsUrl("")));
    GlobalAPIKeys::setGlobalAPIKeys({});
  }

  void makeEngine(double keepAliveSeconds = 5) {
    DeepgramEngineDelegate::Timing timing;
    timing.keepAliveIntervalSeconds = keepAliveSeconds;
    timing.connectConfirmTimeoutSeconds = 2;
    WarmConnectionPool::Timing poolTiming;
    poolTiming.preheatPingTimeoutSeconds = 1;
    pool = WarmConnectionPool::make(io.get_executor(), poolTiming);
    engine = DeepgramEngineDelegate::make(io.get_executor(), timing, pool);
    auto callback = [this](std::string sessionId, RawEngineResult result) -> asio::awaitable<void> {
      std::lock_guard lock(mutex);
      results.emplace_back(std::move(sessionId), std::move(result));
      co_return;
    };
    run(engine->setResultCallback(callback));
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return test::runSync(io, std::move(work));
  }
  void runUntil(std::function<bool()> condition, std::chrono::milliseconds limit = 3s) {
    ASSERT_TRUE(run(test::pollUntil(std::move(condition), limit)));
  }
  void settle(std::chrono::milliseconds duration) { run(test::pollUntil([] { return false; }, duration)); }
  std::exception_ptr failureOf(asio::awaitable<void> work) {
    try {
      run(std::move(work));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  std::size_t resultCount() {
    std::lock_guard lock(mutex);
    return results.size();
  }
  std::vector<std::string> resultTexts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> texts;
    for (const auto& [id, result] : results) texts.push_back(result.text);
    return texts;
  }
  std::shared_ptr<FakeWebSocket> connection(std::size_t n) {
    EXPECT_TRUE(server.waitForConnections(n + 1));
    return server.connections().at(n);
  }

  asio::io_context io;
  fakes::FakeServer server;
  std::shared_ptr<test::LogRecorder> logs;
  std::shared_ptr<WarmConnectionPool> pool;
  std::shared_ptr<DeepgramEngineDelegate> engine;
  std::mutex mutex;
  std::vector<std::pair<std::string, RawEngineResult>> results;
};

TEST_F(DeepgramEngineTest, NovaShowsInterimAndFinalTextAndFinalizesOnTheProvidersConfirmation) {
  server.onWebSocket("/v1/listen", firstConnection([](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.receive(FakeWebSocket::binaryOnly);
    co_await ws.sendJson(dg::results("hello", false));
    co_await ws.sendJson(dg::results("hello", true, true));
    co_await ws.sendJson(dg::results("world", true));
    co_await ws.sendJson(dg::results("again", false));
    co_await fakes::waitForControl(ws, "Finalize");
    co_await ws.sendJson(dg::results("again", true, true, true));
    co_await fakes::waitForControl(ws, "CloseStream");
    co_await ws.sendJson(dg::metadata());
    co_await ws.readUntilEnd();
  }));
  makeEngine();
  run(engine->setApiKey("dg-key", kSession));
  run(engine->connect(kSession, languageConfig("zh-CN")));
  EXPECT_EQ(connection(0)->request().header("Authorization"), "Token dg-key");
  EXPECT_EQ(connection(0)->request().query("model"), "nova-3");

  run(engine->sendAudio(kSession, pcm(1234)));
  runUntil([&] { return resultCount() == 4; });
  EXPECT_EQ(resultTexts(), (std::vector<std::string>{"hello", "hello", "hello world", "hello world again"}));
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(results[0].second.isUtteranceFinal);
    EXPECT_TRUE(results[1].second.isUtteranceFinal);  // speech_final
    EXPECT_FALSE(results[2].second.isUtteranceFinal);
    EXPECT_EQ(results[0].second.confidence, 0.9);
    EXPECT_EQ(results[3].second.textSemantics, SimulatedStreamingTextSemantics::absoluteDisplay);
    EXPECT_EQ(results[3].second.metadata->at("cloud_engine"), "deepgram");
    EXPECT_EQ(results[3].second.metadata->at("cloud_transport"), "deepgram_nova");
    EXPECT_TRUE(results[3].second.metadata->count("cloud_first_message_ms"));
    for (const auto& [id, result] : results) EXPECT_FALSE(result.isSessionFinal);
  }

  const auto final = run(engine->finalize(kSession, 3.0));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "hello world again");
  EXPECT_TRUE(final->isSessionFinal);
  EXPECT_TRUE(final->isUtteranceFinal);
  const auto& metadata = *final->metadata;
  EXPECT_EQ(metadata.at("cloud_finalize_reason"), "confirmation");
  EXPECT_EQ(metadata.at("cloud_finalize_timed_out"), "false");
  EXPECT_LT(std::stoi(metadata.at("cloud_finalize_wait_ms")), 1500);
  EXPECT_TRUE(metadata.count("cloud_connect_confirm_ms"));
  EXPECT_TRUE(metadata.count("cloud_finalize_control_send_ms"));
  EXPECT_TRUE(metadata.count("cloud_close_stream_send_ms"));
  EXPECT_EQ(metadata.at("cloud_warm_connection"), "false");

  // Audio after finalize is refused; a second finalize has nothing to answer.
  EXPECT_EQ(sharedErrorOf(failureOf([&]() -> asio::awaitable<void> {
              co_await engine->sendAudio(kSession, pcm(10));
            }())).message(),
            "Deepgram WebSocket closed");
  EXPECT_FALSE(run(engine->finalize(kSession, 1.0)));

  run(engine->close(kSession));
  auto ws = connection(0);
  runUntil([&] { return ws->ended(); });
  EXPECT_EQ(audioSizes(ws), (std::vector<std::size_t>{1234}));
  EXPECT_EQ(countControl(ws, "Finalize"), 1u);
  EXPECT_EQ(countControl(ws, "CloseStream"), 1u);  // close does not send it again
  EXPECT_FALSE(run(engine->sessionSnapshot(kSession)));
  // Transcript text stays out of the default tiers.
  EXPECT_EQ(logs->count("Deepgram 结果: 'hello' final=true speech_final=true from_finalize=false"), 1u);
  EXPECT_EQ(logs->count("dg-key"), 0u);
}

TEST_F(DeepgramEngineTest, FinalizeWithoutConfirmationAnswersWithTheInterimTextAfterItsTimeout) {
  server.onWebSocket("/v1/listen", firstConnection([](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.receive(FakeWebSocket::binaryOnly);
    co_await ws.sendJson(dg::results("half a", false));
    // A confirmation for nobody: no finalize is running yet.
    const nlohmann::json stray = nlohmann::json::object({{"type", "SpeechStarted"}, {"from_finalize", true}});
    co_await ws.sendJson(stray);
    co_await ws.readUntilEnd();
  }));
  makeEngine();
  run(engine->setApiKey("k", kSession));
  run(engine->connect(kSession, languageConfig("zh-CN")));
  run(engine->sendAudio(kSession, pcm(640)));
  runUntil([&] { return resultCount() == 1; });
  settle(50ms);

  const auto started = std::chrono::steady_clock::now();
  const auto final = run(engine->finalize(kSession, 0.3));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "half a");
  EXPECT_EQ(final->metadata->at("cloud_finalize_reason"), "timeout");
  EXPECT_EQ(final->metadata->at("cloud_finalize_timed_out"), "true");
  EXPECT_GE(waited, 250ms);
  EXPECT_EQ(logs->count("[deepgram-finalize] ⚠️ 0.3s timeout, using partial fallback: \"half a\""), 1u);
}

TEST_F(DeepgramEngineTest, MetadataEndsTheWaitOnlyAfterCloseStream) {
  server.onWebSocket("/v1/listen", firstConnection([](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.receive(FakeWebSocket::binaryOnly);
    co_await ws.sendJson(dg::metadata("early"));  // before any finalize: nothing to end
    co_await ws.sendJson(dg::results("done", true));
    co_await fakes::waitForControl(ws, "CloseStream");
    co_await ws.sendJson(dg::metadata());
    co_await ws.readUntilEnd();
  }));
  makeEngine();
  run(engine->setApiKey("k", kSession));
  run(engine->connect(kSession, languageConfig("zh-CN")));
  run(engine->sendAudio(kSession, pcm(640)));
  runUntil([&] { return resultCount() == 1; });
  const auto final = run(engine->finalize(kSession, 3.0));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "done");
  EXPECT_EQ(final->metadata->at("cloud_finalize_reason"), "confirmation");
}

TEST_F(DeepgramEngineTest, NovaSendsKeepAliveEveryIntervalUntilFinalize) {
  server.onWebSocket("/v1/listen", firstConnection([](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.readUntilEnd();
  }));
  makeEngine(0.1);
  run(engine->setApiKey("k", kSession));
  run(engine->connect(kSession, languageConfig("zh-CN")));
  auto ws = connection(0);
  runUntil([&] { return countControl(ws, "KeepAlive") >= 3; });
  for (const auto& frame : ws->received()) {
    if (fakes::frameType(frame) == "KeepAlive") {
      EXPECT_EQ(frame.payload, R"({"type":"KeepAlive"})");
    }
  }
  run(engine->finalize(kSession, 0.1));
  settle(30ms);  // one may still be on its way
  const auto sent = countControl(ws, "KeepAlive");
  settle(300ms);
  EXPECT_EQ(countControl(ws, "KeepAlive"), sent);
}

TEST_F(DeepgramEngineTest, FluxRecutsAudioFollowsTurnsAndEndsFinalizeOnTheEndOfTurn) {
  server.onWebSocket("/v2/listen", firstConnection([](FakeWebSocket& ws) -> asio::awaitable<void> {
    const nlohmann::json untyped = nlohmann::json::object({{"type", "TurnInfo"}});  // no event: not understood
    const std::vector<nlohmann::json> turns = {dg::turnInfo("Update", "hel"), dg::turnInfo("end_of_turn", "  hello  "),
                                               dg::turnInfo("StartOfTurn"), untyped};
    co_await ws.receive(FakeWebSocket::binaryOnly);
    co_await ws.sendJson(dg::fluxConnected());
    for (const auto& turn : turns) co_await ws.sendJson(turn);
    co_await fakes::waitForControl(ws, "CloseStream");
    co_await ws.sendJson(dg::turnInfo("EndOfTurn", "world", 0.7));
    co_await ws.readUntilEnd();
  }));
  makeEngine(0.1);
  run(engine->setApiKey("k", kSession));
  run(engine->connect(kSession, languageConfig("en-US")));
  auto ws = connection(0);
  EXPECT_EQ(ws->request().path, "/v2/listen");

  for (int i = 0; i < 3; ++i) run(engine->sendAudio(kSession, pcm(1000)));
  EXPECT_EQ(run(engine->sessionSnapshot(kSession))->fluxPendingBytes, 440u);
  runUntil([&] { return resultCount() == 2; });
  EXPECT_EQ(resultTexts(), (std::vector<std::string>{"hel", "hello"}));
  run(engine->sendAudio(kSession, pcm(6000)));  // 440 + 6000: two pieces, 1320 left
  EXPECT_EQ(run(engine->sessionSnapshot(kSession))->fluxPendingBytes, 1320u);

  const auto final = run(engine->finalize(kSession, 3.0));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "hello world");
  EXPECT_EQ(final->metadata->at("cloud_transport"), "deepgram_flux");
  EXPECT_EQ(final->metadata->at("cloud_finalize_reason"), "confirmation");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[1].second.isUtteranceFinal);
    EXPECT_EQ(results[2].second.text, "hello world");
    EXPECT_EQ(results[2].second.confidence, 0.7);
  }
  EXPECT_EQ(audioSizes(ws), (std::vector<std::size_t>{2560, 2560, 2560, 1320}));
  EXPECT_EQ(countControl(ws, "Finalize"), 0u);
  EXPECT_EQ(countControl(ws, "KeepAlive"), 0u);
  EXPECT_EQ(countControl(ws, "CloseStream"), 1u);
  EXPECT_EQ(logs->count("Deepgram Flux event=Connected"), 1u);
}

TEST_F(DeepgramEngineTest, FluxErrorEventEndsTheSession) {
  server.onWebSocket("/v2/listen", firstConnection([](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.receive(FakeWebSocket::binaryOnly);
    const nlohmann::json error = nlohmann::json::object({{"type", "Error"}, {"description", "bad audio"}});
    co_await ws.sendJson(error);
    co_await ws.readUntilEnd();
  }));
  makeEngine();
  run(engine->setApiKey("k", kSession));
  run(engine->connect(kSession, languageConfig("en-US")));
  run(engine->sendAudio(kSession, pcm(2560)));
  runUntil([&] { return !run(engine->sessionSnapshot(kSession)).has_value(); });
  EXPECT_EQ(logs->count("Deepgram Flux error event=Error message=bad audio"), 1u);
  EXPECT_TRUE(failureOf([&]() -> asio::awaitable<void> { co_await engine->sendAudio(kSession, pcm(10)); }()));
  EXPECT_FALSE(run(engine->finalize(kSession, 1.0)));
}

TEST_F(DeepgramEngineTest, FinalResultsCarrySpeakerRunsOnlyWithDiarization) {
  const nlohmann::json labelled = {dg::word("a", 0, 0.1, 0.2), dg::word("b", 0, 0.3, 0.5),
                                   dg::word("c", 1, 0.6, 0.7)};
  // An end before the start, a start beyond any millisecond count, and a fractional
  // speaker: those values are left out.
  const nlohmann::json odd = {dg::word("x", 2, 0.9, 0.8), dg::word("w", 3, 1e300, 1.0), dg::word("z", 2.5)};
  server.onWebSocket("/v1/listen", [&](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.receive(FakeWebSocket::binaryOnly);
    co_await ws.sendJson(dg::results("a b c", false, false, false, labelled));
    co_await ws.sendJson(dg::results("a b c", true, false, false, labelled));
    co_await ws.sendJson(dg::results("x y z", true, false, false, odd));
    co_await ws.readUntilEnd();
  });
  DeepgramAdvancedOptions options;
  options.diarizeModel = "latest";
  makeEngine();
  for (const bool diarize : {true, false}) {
    SCOPED_TRACE(diarize);
    const std::string id = diarize ? kSession : "22222222-session";
    run(engine->setApiKey("k", id));
    run(engine->connect(id, languageConfig("zh-CN", diarize ? std::optional(options) : std::nullopt)));
    const auto before = resultCount();
    run(engine->sendAudio(id, pcm(640)));
    runUntil([&] { return resultCount() == before + 3; });
    std::lock_guard lock(mutex);
    const auto& partial = results[before].second;
    const auto& final = results[before + 1].second;
    const auto& oddFinal = results[before + 2].second;
    EXPECT_FALSE(partial.metadata->count("speaker_runs"));
    if (!diarize) {
      EXPECT_FALSE(final.metadata->count("speaker_runs"));
      EXPECT_FALSE(oddFinal.metadata->count("speaker_runs"));
      continue;
    }
    EXPECT_EQ(nlohmann::json::parse(final.metadata->at("speaker_runs")),
              nlohmann::json::parse(R"([{"speaker":"0","text":"a b","tMs":100,"durationMs":400},
                                        {"speaker":"1","text":"c","tMs":600,"durationMs":100}])"));
    EXPECT_EQ(nlohmann::json::parse(oddFinal.metadata->at("speaker_runs")),
              nlohmann::json::parse(R"([{"speaker":"2","text":"x","tMs":900},{"speaker":"3","text":"w"},
                                        {"text":"z"}])"));
  }
}

TEST_F(DeepgramEngineTest, RefusalsLeaveNoSessionOrKeyBehind) {
  server.refuseWebSocket("/v1/listen", FakeReply::json(401, {{"err_msg", "Invalid credentials"}}));
  makeEngine();
  GlobalAPIKeys::setGlobalAPIKeys({{"deepgram", "global-key"}});

  // A session key set but empty wins over the engine-wide key.
  run(engine->setApiKey("", kSession));
  auto missing = sharedErrorOf(failureOf(engine->connect(kSession, languageConfig("zh-CN"))));
  EXPECT_EQ(missing.errorCase(), SharedError::Case::asrEngineUnavailable);
  EXPECT_EQ(missing.message(), "Missing Deepgram API key");
  EXPECT_TRUE(server.requests().empty());

  // The refused upgrade is classified; the session and its key are gone.
  run(engine->setApiKey("bad-key", kSession));
  const auto refused = sharedErrorOf(failureOf(engine->connect(kSession, languageConfig("zh-CN"))));
  EXPECT_EQ(refused.errorCase(), SharedError::Case::asrEngineAuthFailed);
  EXPECT_EQ(refused.engine(), "Deepgram");
  EXPECT_FALSE(run(engine->sessionSnapshot(kSession)));
  GlobalAPIKeys::setGlobalAPIKeys({});
  EXPECT_EQ(sharedErrorOf(failureOf(engine->connect(kSession, languageConfig("zh-CN")))).message(),
            "Missing Deepgram API key");

  // Unsupported languages are refused before any socket.
  GlobalAPIKeys::setGlobalAPIKeys({{"deepgram", "global-key"}});
  const auto requestsBefore = server.requests().size();
  EXPECT_EQ(sharedErrorOf(failureOf(engine->connect("33333333", languageConfig("xx-YY")))).message(),
            "当前 Deepgram Nova 路径不支持语言: xx-YY");
  EXPECT_EQ(server.requests().size(), requestsBefore);
  EXPECT_EQ(sharedErrorOf(failureOf([&]() -> asio::awaitable<void> {
              co_await engine->sendAudio("unknown", pcm(10));
            }())).message(),
            "Deepgram WebSocket closed");
}

TEST_F(DeepgramEngineTest, ASecondConnectClosesTheEarlierSocketAndItsKeepAlive) {
  server.onWebSocket("/v1/listen", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.receive(FakeWebSocket::binaryOnly);
    co_await ws.sendJson(dg::results("from " + ws.request().query("tag").value_or("new"), true));
    co_await ws.readUntilEnd();
  });
  makeEngine(0.1);
  run(engine->setApiKey("k", kSession));
  run(engine->connect(kSession, languageConfig("zh-CN")));
  auto first = connection(0);
  runUntil([&] { return countControl(first, "KeepAlive") >= 1; });

  run(engine->connect(kSession, languageConfig("zh-CN")));
  runUntil([&] { return first->ended(); });
  EXPECT_EQ(first->clientClose()->first, 1000);
  const auto keepAlivesOfFirst = countControl(first, "KeepAlive");

  run(engine->sendAudio(kSession, pcm(640)));
  runUntil([&] { return resultCount() == 1; });
  settle(250ms);
  EXPECT_EQ(countControl(first, "KeepAlive"), keepAlivesOfFirst);
  EXPECT_GE(countControl(connection(1), "KeepAlive"), 1u);
  EXPECT_TRUE(audioSizes(first).empty());
  EXPECT_EQ(audioSizes(connection(1)), (std::vector<std::size_t>{640}));
}

TEST_F(DeepgramEngineTest, PreloadPreheatsAConnectionThatTheNextSessionTakesOver) {
  server.onWebSocket("/v1/listen", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    for (;;) {
      auto frame = co_await ws.receive();
      if (!frame) break;
      // The pre-heat silence is 640 bytes; real audio gets an answer.
      if (!frame->isText() && frame->payload.size() != 640) co_await ws.sendJson(dg::results("warm", true));
    }
  });
  makeEngine();
  run(engine->preloadRuntime());  // no engine-wide key: nothing
  settle(100ms);
  EXPECT_TRUE(server.requests().empty());

  GlobalAPIKeys::setGlobalAPIKeys({{"deepgram", "global-key"}});
  run(engine->preloadRuntime());
  runUntil([&] { return run(pool->hasWarm(EngineType::deepgram)); });
  EXPECT_EQ(logs->count("[Deepgram] preloadRuntime: warm connection 预建已触发 (language=zh-CN)"), 1u);

  run(engine->connect(kSession, GlobalASRConfig::defaultConfig()));
  const auto snapshot = run(engine->sessionSnapshot(kSession));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->warmConnection);
  EXPECT_FALSE(snapshot->connectConfirmMs);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(audioSizes(connection(0)), (std::vector<std::size_t>{640}));
  run(engine->sendAudio(kSession, pcm(320)));
  runUntil([&] { return resultCount() == 1; });

  // Closing lets the pool prepare the next connection.
  run(engine->close(kSession));
  runUntil([&] { return server.requests().size() == 2; });
  runUntil([&] { return run(pool->hasWarm(EngineType::deepgram)); });
}

}  // namespace
}  // namespace parlix
