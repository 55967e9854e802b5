// The Soniox engine against the loopback fake service: the first message, tokens to
// text, finalize, the gateway's signed handshake with its clock-skew re-signing, refusals,
// reconnect with replay, and the warm pool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "Shared/Cloud/ParlixCloudSigning.h"
#include "Shared/Foundation/Base64.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Soniox/SonioxEngineDelegate.h"
#include "Tympan/Wrapper/NormalizingEngineWrapper.h"
#include "tests/Platform/Net/NetTestSupport.h"
#include "tests/Support/TestRequestSigner.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/SonioxDialogue.h"
#include "tests/fakes/TlsTestProxy.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeWebSocket;
using fakes::SonioxScript;
using fakes::sonioxFrame;
using fakes::sonioxMarker;
using nlohmann::json;

constexpr const char* kPath = "/transcribe-websocket";
constexpr const char* kGatewayPath = "/v1/transcribe-websocket";

std::vector<uint8_t> pcm(std::size_t bytes, std::size_t offset = 0) {
  std::vector<uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((offset + i) * 7 % 251);
  return out;
}

std::string pcmText(std::size_t bytes, std::size_t offset = 0) {
  const auto data = pcm(bytes, offset);
  return std::string(data.begin(), data.end());
}

std::optional<SharedError> sharedErrorOf(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SharedError& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

std::string httpDate(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> fromBase64url(std::string text) {
  for (auto& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  return Base64::decode(text).value_or(std::vector<uint8_t>{});
}

class SonioxEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { logs = test::LogRecorder::install(); }

  static SonioxEngineDelegate::Options quick(SonioxEngineDelegate::Options options) {
    options.faultDisconnectPointsMs = std::vector<int64_t>{};
    options.timing.connectionWaitSeconds = 2;
    options.timing.reconnectBackoffSeconds = {0.02, 0.05, 0.1};
    options.poolTiming.preheatPingTimeoutSeconds = 1;
    return options;
  }
  SonioxEngineDelegate::Options providerOptions(const std::string& url) {
    auto options = quick(SonioxEngineDelegate::providerOptions());
    options.endpointURL = url;
    return options;
  }
  void makeEngine(SonioxEngineDelegate::Options options) {
    engine = SonioxEngineDelegate::make(io.get_executor(), std::move(options));
    SonioxEngineDelegate::ResultCallback callback = [this](std::string, RawEngineResult result) -> awaitable<void> {
      pushed.push_back(std::move(result));
      co_return;
    };
    run(engine->setResultCallback(callback));
  }
  void serve(SonioxScript script, const std::string& path = kPath) {
    server.onWebSocket(path, [script](FakeWebSocket& ws) { return fakes::runSonioxScript(ws, script); });
  }

  template <class T>
  T run(awaitable<T> work) {
    return test::runSync(io, std::move(work));
  }
  std::exception_ptr failureOf(awaitable<void> work) {
    try {
      run(std::move(work));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  void runUntil(std::function<bool()> condition, std::chrono::milliseconds limit = 3s) {
    ASSERT_TRUE(run(test::pollUntil(std::move(condition), limit)));
  }
  // Sends `chunks` chunks of 100 ms (3200 bytes) from session byte `offset` on.
  void sendAudio(const std::string& id, int chunks, std::size_t offset = 0) {
    for (int i = 0; i < chunks; ++i) {
      EXPECT_EQ(run(engine->sendAudio(id, pcm(3200, offset + static_cast<std::size_t>(i) * 3200))), std::nullopt);
    }
  }
  std::vector<std::string> pushedTexts() const {
    std::vector<std::string> out;
    for (const auto& r : pushed) out.push_back(r.text);
    return out;
  }
  // The n-th accepted connection, waiting for it while the engine keeps running.
  std::shared_ptr<FakeWebSocket> connection(std::size_t n) {
    EXPECT_TRUE(run(test::pollUntil([&] { return server.connections().size() > n; }, 3s)));
    return server.connections().at(n);
  }

  asio::io_context io;
  fakes::FakeServer server;
  std::shared_ptr<SonioxEngineDelegate> engine;
  std::vector<RawEngineResult> pushed;
  std::shared_ptr<test::LogRecorder> logs;
};

TEST_F(SonioxEngineTest, TheFirstMessageCarriesTheConfigurationAndTokensBecomeTheSessionText) {
  SonioxScript script;
  script.steps = {
      {3200, sonioxFrame({{"Hel", false}})},
      {6400, sonioxFrame({{"Hello", true, 0, 300}, {" wor", false, 300}}, 300)},
      {9600, sonioxFrame({{" world", true, 300, 600}, {"<end>", true}}, 600)},
      {12800, sonioxFrame({{"你好", false, 700, 900}})},
      {16000, sonioxFrame({})},  // changes nothing: no result
  };
  serve(script);
  makeEngine(providerOptions(server.wsUrl(kPath)));
  run(engine->setStreamConfig(EngineStreamConfig{.apiKey = "session-key-123456"}, "stream-1"));
  GlobalASRConfig config;
  config.primaryLanguage = "en-US";
  run(engine->connect("stream-1", config));

  auto ws = connection(0);
  EXPECT_EQ(ws->request().header("Content-Type"), "application/json");
  EXPECT_EQ(ws->request().header("Authorization"), std::nullopt);
  runUntil([&] { return !fakes::receivedTexts(*ws).empty(); });
  EXPECT_EQ(json::parse(fakes::receivedTexts(*ws).at(0)),
            (json{{"model", "stt-rt-v5"},
                  {"audio_format", "pcm_s16le"},
                  {"sample_rate", 16000},
                  {"num_channels", 1},
                  {"enable_endpoint_detection", true},
                  {"max_non_final_tokens_duration_ms", 2000},
                  {"max_endpoint_delay_ms", 2000},
                  {"api_key", "session-key-123456"},
                  {"language_hints", {"en"}},
                  {"language_hints_strict", true},
                  {"enable_language_identification", false}}));
  EXPECT_EQ(logs->count("session-key-123456"), 0u);
  EXPECT_EQ(logs->count("[stream-1] Soniox connect: apiKey=<len=18>, pool.hasWarm=false"), 1u);

  sendAudio("stream-1", 5);
  runUntil([&] { return pushed.size() == 4; });
  EXPECT_EQ(pushedTexts(), (std::vector<std::string>{"Hel", "Hello wor", "Hello world", "Hello world 你好"}));
  EXPECT_FALSE(pushed[1].isUtteranceFinal);
  EXPECT_TRUE(pushed[2].isUtteranceFinal);
  EXPECT_EQ(pushed[3].startMs, 700);
  EXPECT_EQ(pushed[3].metadata->at("cloud_engine"), "soniox");
  EXPECT_EQ(pushed[3].metadata->at("cloud_warm_connection"), "false");
  EXPECT_TRUE(pushed[3].metadata->contains("cloud_connect_confirm_ms"));
  runUntil([&] { return fakes::receivedAudio(*ws).size() == 16000; });
  EXPECT_TRUE(fakes::receivedAudio(*ws) == pcmText(16000));

  // The finalize message is answered with "<fin>": the interim text is promoted and the
  // whole session text comes back as the one session final.
  const auto final = run(engine->finalize("stream-1", 5.0));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "Hello world 你好");
  EXPECT_TRUE(final->isSessionFinal);
  EXPECT_EQ(final->metadata->at("cloud_finalize_reason"), "<fin>");
  EXPECT_EQ(final->metadata->at("cloud_finalize_timed_out"), "false");
  EXPECT_EQ(fakes::receivedTexts(*ws).back(), R"({"type":"finalize","trailing_silence_ms":200})");
  EXPECT_EQ(logs->count("] [soniox-finalize] release=<fin>, wait="), 1u);
  // Audio after the finalize is refused; close ends the connection.
  EXPECT_EQ(sharedErrorOf(failureOf([&]() -> awaitable<void> { co_await engine->sendAudio("stream-1", pcm(10)); }())),
            SharedError::asrEngineUnavailable("Soniox WebSocket closed"));
  run(engine->close("stream-1"));
  runUntil([&] { return ws->ended(); });
  EXPECT_EQ(run(engine->finalize("stream-1", 1.0)), std::nullopt);
}

TEST_F(SonioxEngineTest, FinalizeWithoutAnAnswerEndsByItsTimeOutOrByAClose) {
  SonioxScript script;
  script.steps = {{3200, sonioxFrame({{"maybe", false, 0, 100}})}};
  script.onFinalize = {};
  serve(script);
  makeEngine(providerOptions(server.wsUrl(kPath)));
  run(engine->setApiKey("key", "s"));
  run(engine->connect("s", GlobalASRConfig{}));
  sendAudio("s", 1);
  runUntil([&] { return pushed.size() == 1; });

  // The manual flush is only a message.
  run(engine->sendFinalize("s"));
  auto ws = connection(0);
  runUntil([&] { return fakes::receivedTexts(*ws).back() == R"({"type":"finalize"})"; });

  // A requested time-out below the floor waits 0.1 s; the provisional text is kept.
  const auto started = std::chrono::steady_clock::now();
  const auto final = run(engine->finalize("s", 0.05));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "maybe");
  EXPECT_EQ(final->metadata->at("cloud_finalize_reason"), "timeout");
  EXPECT_EQ(final->metadata->at("cloud_finalize_timed_out"), "true");
  EXPECT_EQ(logs->count("] [soniox-finalize] ⚠️ 0.1s timeout, using partial fallback: textLen=5"), 1u);
  EXPECT_EQ(logs->count("Soniox finalize: hasTokens=true, 自适应超时 0.1s"), 1u);
  // A second finalize takes the fast path with the first reason.
  EXPECT_EQ(run(engine->finalize("s", 5.0))->metadata->at("cloud_finalize_reason"), "timeout");
  EXPECT_EQ(logs->count("fastPath=true"), 1u);
  run(engine->close("s"));

  // A close during the wait ends it at once; the text of the copy in hand comes back.
  run(engine->setApiKey("key", "t"));
  run(engine->connect("t", GlobalASRConfig{}));
  sendAudio("t", 1);
  runUntil([&] { return pushed.size() == 2; });
  std::optional<std::optional<RawEngineResult>> closedFinal;
  asio::co_spawn(io, engine->finalize("t", 5.0), [&](std::exception_ptr, std::optional<RawEngineResult> r) {
    closedFinal = std::move(r);
  });
  runUntil([&] { return logs->count("Soniox finalize: hasTokens=true, 自适应超时 2.0s") == 1; });
  run(engine->close("t"));
  runUntil([&] { return closedFinal.has_value(); }, 1s);
  ASSERT_TRUE(*closedFinal);
  EXPECT_EQ((*closedFinal)->text, "maybe");
  EXPECT_EQ((*closedFinal)->metadata->at("cloud_finalize_reason"), "session_closed");
}

TEST_F(SonioxEngineTest, RefusalsAndProviderErrorsBecomeTheMatchingSharedError) {
  server.refuseWebSocket("/refused", FakeReply::json(401, {{"error", "invalid api key"}}));
  serve(SonioxScript{.steps = {{3200, json{{"error_code", 402}, {"error_message", "Balance too low"}}}}}, "/quota");

  makeEngine(providerOptions(server.wsUrl("/refused")));
  run(engine->setApiKey("key", "a"));
  EXPECT_EQ(sharedErrorOf(failureOf(engine->connect("a", GlobalASRConfig{})))->errorCase(),
            SharedError::Case::asrEngineAuthFailed);
  EXPECT_EQ(logs->count("[a] Soniox WebSocket 连接确认失败 (elapsed="), 1u);
  // The failed session left nothing behind.
  EXPECT_EQ(sharedErrorOf(failureOf([&]() -> awaitable<void> { co_await engine->sendAudio("a", pcm(2)); }())),
            SharedError::streamNotFound("a"));

  // An empty per-session key hides the engine-wide one.
  auto options = providerOptions(server.wsUrl("/quota"));
  options.apiKeySource = [] { return std::string("engine-wide"); };
  makeEngine(options);
  run(engine->setApiKey("", "b"));
  EXPECT_EQ(sharedErrorOf(failureOf(engine->connect("b", GlobalASRConfig{}))),
            SharedError::asrEngineUnavailable("Missing Soniox API key"));

  // A fatal error code ends the session: audio and finalize throw it.
  run(engine->connect("c", GlobalASRConfig{}));
  sendAudio("c", 1);
  runUntil([&] { return logs->count("] soniox error_code=402") == 1; });
  const auto quota = SharedError::asrEngineQuotaExceeded("Soniox");
  EXPECT_EQ(sharedErrorOf(failureOf([&]() -> awaitable<void> { co_await engine->sendAudio("c", pcm(2)); }())), quota);
  EXPECT_EQ(sharedErrorOf(failureOf([&]() -> awaitable<void> { co_await engine->finalize("c", 1); }())), quota);
}

TEST_F(SonioxEngineTest, TheGatewaySignsItsHandshakeAndConnectsOnlyWhereItMay) {
  auto signer = std::make_shared<test::TestRequestSigner>();
  std::vector<FakeRequest> upgrades;
  std::mutex upgradesMutex;
  std::atomic<int> clockSkewRefusals{1};
  server.admitWebSocket(kGatewayPath, [&](const FakeRequest& request) -> std::optional<FakeReply> {
    std::lock_guard lock(upgradesMutex);
    upgrades.push_back(request);
    if (clockSkewRefusals == 0) return std::nullopt;
    if (clockSkewRefusals > 0) --clockSkewRefusals;
    return FakeReply::text(401, "").header("X-Parlix-Error", "clock_skew").header("Date", httpDate(std::chrono::system_clock::now() + 120s));
  });
  serve(SonioxScript{}, kGatewayPath);
  const auto upgrade = [&](std::size_t n) {
    std::lock_guard lock(upgradesMutex);
    return upgrades.at(n);
  };
  const auto upgradeCount = [&] {
    std::lock_guard lock(upgradesMutex);
    return upgrades.size();
  };
  const auto timestampOf = [&](std::size_t n) { return std::stoll(upgrade(n).header("X-Parlix-Timestamp").value_or("0")); };
  const auto verifies = [&](std::size_t n) {
    const auto request = upgrade(n);
    const auto message = ParlixCloudSigning::signingMessage("GET", request.target, *request.header("X-Parlix-Timestamp"), {});
    return signer->verifies(message, fromBase64url(request.header("X-Parlix-Signature").value_or("")));
  };
  const auto gatewayConfig = [&](std::optional<ParlixCloudPurpose> purpose) {
    return EngineStreamConfig{.apiKey = "gw-key", .endpoint = server.wsUrl(std::string(kGatewayPath) + "?region=cn"),
                              .parlixCloudPurpose = purpose};
  };

  makeEngine(quick(SonioxEngineDelegate::gatewayOptions(signer)));
  run(engine->setStreamConfig(gatewayConfig(ParlixCloudPurpose::minutes), "g1"));
  run(engine->connect("g1", GlobalASRConfig{}));

  // One refusal for clock skew, one re-signed retry with the server's time.
  ASSERT_EQ(upgradeCount(), 2u);
  EXPECT_NEAR(timestampOf(0), nowSeconds(), 3);
  EXPECT_NEAR(timestampOf(1), nowSeconds() + 120, 3);
  EXPECT_TRUE(verifies(0));
  EXPECT_TRUE(verifies(1));
  EXPECT_EQ(upgrade(1).target, std::string(kGatewayPath) + "?region=cn");
  EXPECT_EQ(upgrade(1).header("Authorization"), "Bearer gw-key");
  EXPECT_EQ(upgrade(1).header("X-Parlix-Purpose"), "minutes");
  EXPECT_TRUE(upgrade(1).header("User-Agent").value_or("").starts_with("Parlix/"));
  EXPECT_EQ(logs->count("[g1] parlix_cloud clock_skew：按服务器时间校正 1"), 1u);
  for (const auto& line : logs->lines()) EXPECT_EQ(line.find("gw-key"), std::string::npos) << line;
  auto ws = connection(0);
  runUntil([&] { return !fakes::receivedTexts(*ws).empty(); });
  const auto config = json::parse(fakes::receivedTexts(*ws).at(0));
  EXPECT_EQ(config.at("model"), "parlix-asr-1");
  EXPECT_FALSE(config.contains("api_key"));

  // The learned offset signs later sessions too; no purpose, no header.
  run(engine->setStreamConfig(gatewayConfig(std::nullopt), "g2"));
  run(engine->connect("g2", GlobalASRConfig{}));
  ASSERT_EQ(upgradeCount(), 3u);
  EXPECT_NEAR(timestampOf(2), nowSeconds() + 120, 3);
  EXPECT_EQ(upgrade(2).header("X-Parlix-Purpose"), std::nullopt);

  // A second clock-skew refusal is not retried again: the gateway's failure comes back.
  clockSkewRefusals = -1;
  makeEngine(quick(SonioxEngineDelegate::gatewayOptions(signer)));
  run(engine->setStreamConfig(gatewayConfig(std::nullopt), "g3"));
  EXPECT_EQ(sharedErrorOf(failureOf(engine->connect("g3", GlobalASRConfig{}))),
            ParlixCloudFailures::asrError(ParlixCloudFailure::unavailable));
  EXPECT_EQ(upgradeCount(), 5u);
  // The provider engine never re-signs.
  makeEngine(providerOptions(server.wsUrl(kGatewayPath)));
  run(engine->setApiKey("key", "p"));
  EXPECT_TRUE(failureOf(engine->connect("p", GlobalASRConfig{})));
  EXPECT_EQ(upgradeCount(), 6u);

  // Where the gateway engine refuses to go at all.
  const struct {
    const char* name;
    std::shared_ptr<RequestSigner> signer;
    std::optional<std::string> endpoint;
    std::string message;
  } kRefused[] = {
      {"no endpoint", signer, std::nullopt, "Missing parlix_cloud gateway endpoint or signing key"},
      {"no signer installed", nullptr, server.wsUrl(kGatewayPath), "Missing parlix_cloud gateway endpoint or signing key"},
      {"another host", signer, "wss://collector.example.com/v1/transcribe-websocket", "Refused parlix_cloud gateway endpoint"},
      {"cleartext to the gateway host", signer, "ws://api.parlix.tovan.com/v1/transcribe-websocket",
       "Refused parlix_cloud gateway endpoint"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    makeEngine(quick(SonioxEngineDelegate::gatewayOptions(c.signer)));
    run(engine->setStreamConfig(EngineStreamConfig{.apiKey = "gw-key", .endpoint = c.endpoint}, "r"));
    EXPECT_EQ(sharedErrorOf(failureOf(engine->connect("r", GlobalASRConfig{}))), SharedError::asrEngineUnavailable(c.message));
  }
  EXPECT_EQ(upgradeCount(), 6u);
  EXPECT_TRUE(SonioxEndpoints::isAcceptedGatewayEndpoint(*platform::Url::parse("wss://API.parlix.tovan.com/v1/x"),
                                                         SonioxEndpoints::gatewayHost));

  // A refusal with the gateway's own code maps to that failure.
  server.refuseWebSocket("/broke", FakeReply::text(402, "").header("X-Parlix-Error", "insufficient_credit"));
  makeEngine(quick(SonioxEngineDelegate::gatewayOptions(signer)));
  run(engine->setStreamConfig(EngineStreamConfig{.apiKey = "gw-key", .endpoint = server.wsUrl("/broke")}, "x"));
  EXPECT_EQ(sharedErrorOf(failureOf(engine->connect("x", GlobalASRConfig{}))),
            ParlixCloudFailures::asrError(ParlixCloudFailure::insufficientCredit));
}

TEST_F(SonioxEngineTest, ALostConnectionIsReopenedAndTheUnconfirmedAudioReplayed) {
  ::setenv("PARLIX_SONIOX_FAULT_DISCONNECT_AFTER_MS", " 1000, x", 1);
  std::atomic<int> connections{0};
  SonioxScript first;
  first.steps = {{16000, sonioxFrame({{"hello", true, 0, 300, "1"}, {" there", true, 300, 480, "2"}}, 500)}};
  SonioxScript second;
  second.steps = {{16000, sonioxFrame({{" world", true, 100, 400, "1"}}, 400)}};
  server.onWebSocket(kPath, [&, first, second](FakeWebSocket& ws) {
    return fakes::runSonioxScript(ws, connections++ == 0 ? first : second);
  });
  auto options = providerOptions(server.wsUrl(kPath));
  options.faultDisconnectPointsMs.reset();  // from the switch
  makeEngine(options);
  run(engine->setApiKey("key", "r"));
  GlobalASRConfig config;
  config.sonioxAdvanced = SonioxAdvancedOptions{.enableSpeakerDiarization = true};
  run(engine->connect("r", config));

  sendAudio("r", 6);  // 600 ms; the service confirms the first 500 ms
  runUntil([&] { return pushed.size() == 1; });
  sendAudio("r", 4, 6 * 3200);  // the chunk reaching 1000 ms simulates the loss and is not sent
  auto lost = connection(0);
  runUntil([&] { return lost->ended(); });
  EXPECT_TRUE(fakes::receivedAudio(*lost) == pcmText(9 * 3200));
  EXPECT_EQ(logs->count("[r] Soniox 连接断开，开始重连: reason=fault_injection, finalized=500ms, end=1000ms"), 1u);

  // The new connection repeats the first message and receives the audio from the
  // confirmed point on, then what came later.
  auto resumed = connection(1);
  runUntil([&] { return fakes::receivedAudio(*resumed).size() == 16000; });
  sendAudio("r", 5, 10 * 3200);
  runUntil([&] { return fakes::receivedAudio(*resumed).size() == 32000; });
  EXPECT_TRUE(fakes::receivedAudio(*resumed) == pcmText(32000, 16000));
  EXPECT_EQ(fakes::receivedTexts(*resumed).at(0), fakes::receivedTexts(*lost).at(0));
  EXPECT_EQ(logs->count("[r] Soniox 重连成功 #1: audioOffset=500ms, replay=500ms"), 1u);

  // Times and speakers of the new connection follow on from the old ones.
  runUntil([&] { return pushed.size() == 2; });
  EXPECT_EQ(pushed[1].text, "hello there world");
  EXPECT_EQ(pushed[1].startMs, 600);
  EXPECT_EQ(pushed[1].endMs, 900);
  EXPECT_EQ(pushed[1].metadata->at("cloud_reconnect_count"), "1");
  EXPECT_EQ(json::parse(pushed[0].metadata->at("speaker_runs")),
            json::parse(R"([{"speaker":"1","text":"hello","tMs":0,"durationMs":300},
                            {"speaker":"2","text":"there","tMs":300,"durationMs":180}])"));
  EXPECT_EQ(json::parse(pushed[1].metadata->at("speaker_runs")),
            json::parse(R"([{"speaker":"3","text":"world","tMs":600,"durationMs":300}])"));

  const auto final = run(engine->finalize("r", 5.0));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "hello there world");
  EXPECT_EQ(final->metadata->at("cloud_reconnect_count"), "1");
  run(engine->close("r"));
}

TEST_F(SonioxEngineTest, ALossThatCannotBeResumedGivesTheTextCollectedSoFar) {
  // The service goes away mid-stream and every reconnect is refused: after the back-off
  // series the engine gives up and the finalize hands over what it had, interim included.
  std::atomic<int> connections{0};
  SonioxScript script;
  script.steps = {{3200, sonioxFrame({{"partial words", false, 0, 100}})}};
  script.dropAfterAudioBytes = 6400;
  server.admitWebSocket(kPath, [&](const FakeRequest&) -> std::optional<FakeReply> {
    if (connections++ == 0) return std::nullopt;
    return FakeReply::text(503, "down");
  });
  serve(script);
  makeEngine(providerOptions(server.wsUrl(kPath)));
  run(engine->setApiKey("key", "l"));
  run(engine->connect("l", GlobalASRConfig{}));
  sendAudio("l", 1);
  runUntil([&] { return pushed.size() == 1; });
  sendAudio("l", 1, 3200);
  runUntil([&] { return logs->count("[l] Soniox 重连无进展 3 次退避后放弃") == 1; });
  EXPECT_EQ(connections, 4);
  EXPECT_EQ(sharedErrorOf(failureOf([&]() -> awaitable<void> { co_await engine->sendAudio("l", pcm(2)); }())),
            SharedError::streamNotFound("l"));
  const auto final = run(engine->finalize("l", 5.0));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "partial words");
  EXPECT_EQ(final->metadata->at("cloud_finalize_reason"), "connection_lost");
  EXPECT_EQ(final->metadata->at("cloud_reconnect_tail_truncated"), "true");
}

TEST_F(SonioxEngineTest, TheWarmPoolHandsOverAVerifiedConnectionAndClosesIdleOnes) {
  serve(SonioxScript{.steps = {{3200, sonioxFrame({{"warm", true, 0, 100}}, 100)}}});
  const auto certificate = fakes::TestCertificate::selfSigned({"localhost"});
  fakes::TlsTestProxy proxy(certificate, server.port());
  const auto caFile = std::filesystem::path(std::getenv("HOME")) / "soniox-test-ca.pem";
  certificate.writeCertificate(caFile);
  ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);

  auto options = providerOptions("wss://localhost:" + std::to_string(proxy.port()) + kPath);
  options.apiKeySource = [] { return std::string("engine-wide-key"); };
  options.poolTiming.idleTimeoutSeconds = 0.3;
  makeEngine(options);
  run(engine->preloadRuntime());
  runUntil([&] { return run(engine->connectionPool()->hasWarm(EngineType::soniox)); });
  EXPECT_EQ(logs->count("[Soniox] preloadRuntime: WebSocket warm 预建已触发"), 1u);

  run(engine->connect("w", GlobalASRConfig{}));
  EXPECT_EQ(logs->count("[w] Soniox 使用 warm task"), 1u);
  EXPECT_EQ(server.connections().size(), 1u);
  auto ws = connection(0);
  runUntil([&] { return !fakes::receivedTexts(*ws).empty(); });
  EXPECT_EQ(json::parse(fakes::receivedTexts(*ws).at(0)).at("api_key"), "engine-wide-key");
  EXPECT_EQ(proxy.serverNames(), std::vector<std::string>{"localhost"});
  sendAudio("w", 1);
  const auto final = run(engine->finalize("w", 5.0));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "warm");
  EXPECT_EQ(final->metadata->at("cloud_warm_connection"), "true");
  EXPECT_FALSE(final->metadata->contains("cloud_connect_confirm_ms"));

  // The close primes the pool for the next session; unused, that connection is closed
  // once it has been idle too long.
  run(engine->close("w"));
  auto next = connection(1);
  runUntil([&] { return next->ended(); });
  EXPECT_EQ(next->clientClose(), std::make_pair(uint16_t{1000}, std::string()));
  ::unsetenv("SSL_CERT_FILE");
}

TEST_F(SonioxEngineTest, ThroughTheWrapperTheSessionEndsWithItsSessionFinal) {
  serve(SonioxScript{.steps = {{3200, sonioxFrame({{"你好", true, 0, 200}, {"世界", false, 200, 300}}, 200)}}});
  makeEngine(providerOptions(server.wsUrl(kPath)));
  auto wrapper = NormalizingEngineWrapper::make(io.get_executor(), engine);
  std::vector<RecognitionResult> delivered;
  run(wrapper->setResultCallback([&](RecognitionResult r) -> awaitable<void> {
    delivered.push_back(std::move(r));
    co_return;
  }));
  run(wrapper->setStreamConfig(EngineStreamConfig{.apiKey = "key"}, "wrapped"));
  run(wrapper->startSession("wrapped", 16000, 1));
  run(wrapper->processAudio("wrapped", pcm(3200)));
  runUntil([&] { return delivered.size() == 1; });
  EXPECT_EQ(delivered[0].text, "你好世界");
  const auto final = run(wrapper->finalizeSession("wrapped", 3));
  ASSERT_EQ(final.status.kind, FinalizeResult::Status::Kind::complete);
  EXPECT_EQ(final.results.at(0).text, "你好世界");
  EXPECT_EQ(final.results.at(0).metadata->at("normalized_event_kind"), "session_final");
  run(wrapper->endSession("wrapped"));
  EXPECT_EQ(run(wrapper->sessionIdentity("wrapped")), std::nullopt);
}

}  // namespace
}  // namespace parlix
