// The ElevenLabs engine's sessions against a loopback fake of the realtime service:
// transcripts and finalize, held-back audio, start failures, provider error events,
// throttled commits and connection errors.
#include <atomic>

#include "Shared/ASR/ASRLanguageMapper.h"
#include "tests/Tympan/ElevenLabs/ElevenLabsTestSupport.h"

namespace parlix::test {
namespace {

using fakes::FakeReply;
using fakes::FakeWebSocket;

// Receives until a chunk with the commit flag arrives; false when the connection ends.
asio::awaitable<bool> waitForCommit(FakeWebSocket& ws) {
  for (;;) {
    auto chunk = co_await el::receiveChunk(ws);
    if (!chunk) co_return false;
    if (chunk->commit) co_return true;
  }
}

// A provider that starts every session and then only listens.
asio::awaitable<void> listening(FakeWebSocket& ws) {
  co_await ws.sendJson(el::sessionStarted());
  co_await ws.readUntilEnd();
}

TEST_F(ElevenLabsEngineTest, StreamsPartialAndCommittedTranscriptsAndFinalizesOnTheLastCommit) {
  auto count = std::make_shared<std::atomic<int>>(0);
  server.onWebSocket(kRealtimePath, [count](FakeWebSocket& ws) -> asio::awaitable<void> {
    if (count->fetch_add(1) > 0) co_return co_await listening(ws);  // the re-preheat after close
    co_await ws.sendJson(el::sessionStarted());
    co_await el::receiveChunk(ws);
    const std::vector<nlohmann::json> script = {el::partial("hello"), el::committed(" hello world "),
                                                el::partial("again")};
    for (const auto& message : script) co_await ws.sendJson(message);
    if (!co_await waitForCommit(ws)) co_return;
    co_await ws.sendJson(el::committed("again"));
    co_await ws.readUntilEnd();
  });
  makeEngine();
  connect(" el-key \n");
  auto ws = connection(0);
  EXPECT_EQ(ws->request().header("xi-api-key"), "el-key");
  EXPECT_EQ(ws->request().query("model_id"), "scribe_v2_realtime");
  EXPECT_EQ(ws->request().query("audio_format"), "pcm_16000");
  EXPECT_EQ(ws->request().query("commit_strategy"), "vad");
  EXPECT_EQ(ws->request().query("language_code"), ASRLanguageMapper::convert("zh-CN", LanguageCodeFormat::iso639_3));

  run(engine->sendAudio(kSession, pcm(5000)));  // a segment's first audio leaves whole
  runUntil([&] { return resultCount() == 3; });
  const auto results = resultList();
  EXPECT_EQ(results[0].text, "hello");
  EXPECT_EQ(results[0].textSemantics, SimulatedStreamingTextSemantics::displayOnly);
  EXPECT_FALSE(results[0].isUtteranceFinal);
  EXPECT_EQ(results[1].text, "hello world");
  EXPECT_EQ(results[1].textSemantics, SimulatedStreamingTextSemantics::absoluteDisplay);
  EXPECT_TRUE(results[1].isUtteranceFinal);
  EXPECT_EQ(results[1].metadata->at("elevenlabs_event_type"), "committed_transcript");
  EXPECT_EQ(results[1].metadata->at("elevenlabs_callback_index"), "2");
  EXPECT_EQ(results[1].metadata->at("elevenlabs_committed_count"), "1");
  EXPECT_EQ(results[1].metadata->at("elevenlabs_audio_sent_seconds"), "0.156");
  EXPECT_EQ(results[2].text, "hello world again");
  for (const auto& result : results) EXPECT_FALSE(result.isSessionFinal);

  run(engine->sendAudio(kSession, pcm(3300)));  // one whole chunk, 100 bytes wait
  const auto final = run(engine->finalize(kSession, 3.0));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "hello world again");
  EXPECT_TRUE(final->isSessionFinal);
  EXPECT_EQ(final->metadata->at("cloud_engine"), "elevenlabs");
  EXPECT_EQ(final->metadata->at("cloud_transport"), "websocket");
  EXPECT_EQ(final->metadata->at("cloud_previous_text_cap"), "49");
  EXPECT_EQ(logs->count("[elevenlabs-finalize] ✅ confirmation received after"), 1u);
  EXPECT_EQ(snapshot()->committedSegments, (std::vector<std::string>{"hello world", "again"}));

  std::vector<std::pair<std::size_t, bool>> sent;
  for (const auto& chunk : chunksOf(ws)) sent.emplace_back(chunk.audio.size(), chunk.commit);
  EXPECT_EQ(sent, (std::vector<std::pair<std::size_t, bool>>{{5000, false}, {3200, false}, {100, true}}));
  EXPECT_EQ(chunksOf(ws).front().sampleRate, 16000);

  // Close forgets the session and prepares a warm one for the next.
  run(engine->close(kSession));
  EXPECT_FALSE(snapshot());
  runUntil([&] { return run(engine->hasReadyWarmSession()); });
  EXPECT_EQ(logs->count("el-key"), 0u);
  EXPECT_EQ(logs->count("committed 段落 #1: 'hello world'"), 1u);
}

TEST_F(ElevenLabsEngineTest, AudioBeforeTheSessionStartIsHeldAndSentInOrderAfterIt) {
  server.onWebSocket(kRealtimePath, [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.sleep(150ms);
    co_await listening(ws);
  });
  makeEngine();
  run(engine->setApiKey("k", kSession));
  bool connected = false;
  asio::co_spawn(io, engine->connect(kSession, GlobalASRConfig::defaultConfig()),
                 [&](std::exception_ptr) { connected = true; });
  runUntil([&] { return snapshot().has_value(); });
  run(engine->sendAudio(kSession, pcm(1000, 1)));
  run(engine->sendAudio(kSession, pcm(1000, 2)));
  EXPECT_EQ(snapshot()->pendingBlocks, 2u);
  EXPECT_EQ(snapshot()->totalPushedSamples, 1000);
  runUntil([&] { return connected; });
  auto ws = connection(0);
  runUntil([&] { return chunksOf(ws).size() == 1; });
  const auto chunk = chunksOf(ws).front();
  ASSERT_EQ(chunk.audio.size(), 2000u);
  EXPECT_EQ(chunk.audio.front(), 1);
  EXPECT_EQ(chunk.audio.back(), 2);
  EXPECT_EQ(snapshot()->pendingBlocks, 0u);
  EXPECT_EQ(logs->count("ElevenLabs pending audio chunked: chunks=1, sentBytes=2000"), 1u);
}

TEST_F(ElevenLabsEngineTest, StartFailuresAreClassifiedAndLeaveNothingBehind) {
  // The key names what the provider does with the session.
  server.admitWebSocket(kRealtimePath, [](const fakes::FakeRequest& request) -> std::optional<FakeReply> {
    if (request.header("xi-api-key") == "refuse") return FakeReply::json(401, {{"detail", "invalid api key"}});
    return std::nullopt;
  });
  server.onWebSocket(kRealtimePath, [](FakeWebSocket& ws) -> asio::awaitable<void> {
    const std::string key = ws.request().header("xi-api-key").value_or("");
    if (key.starts_with("err:")) {
      const auto colon = key.find(':', 4);
      const std::string text = key.substr(colon + 1);
      std::optional<std::string> error;
      if (!text.empty()) error = text;
      const nlohmann::json event = el::error(key.substr(4, colon - 4), error);
      co_await ws.sendJson(event);
    }
    co_await ws.readUntilEnd();  // "silent": never starts
  });
  auto timing = fastTiming();
  timing.sessionStartTimeout = 0.3;
  makeEngine(timing);

  const struct {
    const char* key;
    SharedError expected;
  } kCases[] = {
      {"err:auth_error:bad key", SharedError::asrEngineAuthFailed("ElevenLabs", "bad key")},
      {"err:unaccepted_terms:", SharedError::asrEngineAuthFailed("ElevenLabs", "unaccepted_terms")},
      {"err:quota_exceeded:", SharedError::asrEngineQuotaExceeded("ElevenLabs")},
      {"err:queue_overflow:busy", SharedError::asrEngineRateLimited("ElevenLabs")},
      {"err:transcriber_error:bar", SharedError::asrEngineUnavailable("ElevenLabs transcriber_error: bar")},
      {"silent", SharedError::asrEngineUnavailable("Timeout waiting for sessionStarted (>0.3s)")},
      {"refuse", SharedError::asrEngineUnavailable("WebSocket 连接错误")},
  };
  std::size_t connections = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    run(engine->setApiKey(c.key, kSession));
    const auto failure = failureOf(engine->connect(kSession, GlobalASRConfig::defaultConfig()));
    ASSERT_TRUE(failure);
    EXPECT_EQ(sharedErrorOf(failure), c.expected);
    EXPECT_FALSE(snapshot());
    if (std::string(c.key) != "refuse") {
      auto ws = connection(connections++);
      runUntil([&] { return ws->ended(); });  // the client closed its socket
    }
    // The session's key went with it.
    EXPECT_EQ(sharedErrorOf(failureOf(engine->connect(kSession, GlobalASRConfig::defaultConfig()))),
              SharedError::asrEngineUnavailable("Missing ElevenLabs API key"));
  }
  EXPECT_EQ(ElevenLabsEngineDelegate::providerError("foo", "bar"),
            SharedError::asrEngineUnavailable("ElevenLabs foo: bar"));
}

TEST_F(ElevenLabsEngineTest, CloseDuringTheStartWaitEndsTheConnect) {
  server.onWebSocket(kRealtimePath, [](FakeWebSocket& ws) -> asio::awaitable<void> { co_await ws.readUntilEnd(); });
  makeEngine();
  run(engine->setApiKey("k", kSession));
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(io, engine->connect(kSession, GlobalASRConfig::defaultConfig()), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  runUntil([&] { return snapshot().has_value(); });
  run(engine->close(kSession));
  runUntil([&] { return done; });
  EXPECT_EQ(sharedErrorOf(failure), SharedError::asrEngineUnavailable("session closed"));
  // The re-preheat still follows the close.
  runUntil([&] { return logs->count("[WarmSession] ElevenLabs preheat: endpoint=") == 1; });
}

TEST_F(ElevenLabsEngineTest, ErrorEventsEndTheSessionAndAreReportedLater) {
  server.onWebSocket(kRealtimePath, [](FakeWebSocket& ws) -> asio::awaitable<void> {
    const std::string key = ws.request().header("xi-api-key").value_or("");
    co_await ws.sendJson(el::sessionStarted());
    if (!co_await el::receiveChunk(ws)) co_return;
    const std::string text = key == "protocol" ? "previous_text is only accepted with the First Audio Chunk"
                                               : "malformed chunk";
    co_await ws.sendJson(el::error("input_error", text));
    co_await ws.readUntilEnd();
  });
  makeEngine();
  for (const std::string key : {"protocol", "input"}) {
    SCOPED_TRACE(key);
    const std::string id = key + "-session";
    connect(key, GlobalASRConfig::defaultConfig(), id);
    run(engine->sendAudio(id, pcm(3200)));
    runUntil([&] { return snapshot(id)->isClosed; });
    const auto ws = server.connections().back();
    const auto expected = SharedError::asrEngineUnavailable(
        "ElevenLabs input_error: " + std::string(key == "protocol" ? "previous_text is only accepted with the First Audio Chunk"
                                                                   : "malformed chunk"));
    EXPECT_EQ(snapshot(id)->terminalError, expected);
    EXPECT_EQ(sharedErrorOf(failureOf(engine->sendAudio(id, pcm(10)))), expected);
    EXPECT_EQ(sharedErrorOf(failureOf(engine->finalize(id, 1.0))), expected);
    if (key == "protocol") {
      // Misuse of the protocol closes the socket at once.
      EXPECT_EQ(snapshot(id)->authError, "protocol_error:previous_text_after_first_chunk");
      runUntil([&] { return ws->ended(); });
      EXPECT_EQ(ws->clientClose(), (std::pair<uint16_t, std::string>{1000, "protocol_error"}));
    } else {
      EXPECT_EQ(snapshot(id)->authError, "malformed chunk");
      settle(50ms);
      EXPECT_FALSE(ws->ended());
    }
    run(engine->close(id));
  }
}

TEST_F(ElevenLabsEngineTest, AThrottledCommitEndsTheFinalizeWaitAtOnce) {
  server.onWebSocket(kRealtimePath, [](FakeWebSocket& ws) -> asio::awaitable<void> {
    const std::string key = ws.request().header("xi-api-key").value_or("");
    co_await ws.sendJson(el::sessionStarted());
    if (!co_await el::receiveChunk(ws)) co_return;
    co_await ws.sendJson(el::partial("maybe"));
    if (key == "early") {
      co_await ws.sendJson(el::commitThrottled("too soon"));
    } else if (co_await waitForCommit(ws)) {
      co_await ws.sendJson(el::commitThrottled());
    }
    co_await ws.readUntilEnd();
  });
  makeEngine();
  for (const std::string key : {"early", "late"}) {
    SCOPED_TRACE(key);
    connect(key, GlobalASRConfig::defaultConfig(), key);
    run(engine->sendAudio(key, pcm(3200)));
    runUntil([&] { return snapshot(key)->interim == "maybe"; });
    settle(30ms);
    const auto started = std::chrono::steady_clock::now();
    const auto final = run(engine->finalize(key, 3.0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->text, "maybe");
  }
  EXPECT_EQ(logs->count("ElevenLabs commit_throttled: uncommitted audio < 0.3s"), 1u);
  EXPECT_EQ(logs->count("ElevenLabs commit_throttled: too soon"), 1u);
}

TEST_F(ElevenLabsEngineTest, ALostConnectionHandsOverTheTextOrKeepsTheProvidersError) {
  server.onWebSocket(kRealtimePath, [](FakeWebSocket& ws) -> asio::awaitable<void> {
    const std::string key = ws.request().header("xi-api-key").value_or("");
    co_await ws.sendJson(el::sessionStarted());
    if (!co_await el::receiveChunk(ws)) co_return;
    const std::vector<nlohmann::json> script =
        key == "text" ? std::vector<nlohmann::json>{el::committed("one"), el::committed("two"), el::partial("three")}
                      : std::vector<nlohmann::json>{el::error("quota_exceeded")};
    for (const auto& message : script) co_await ws.sendJson(message);
    co_await ws.sleep(50ms);
    ws.drop();
  });
  makeEngine();

  connect("text", GlobalASRConfig::defaultConfig(), "text");
  run(engine->sendAudio("text", pcm(3200)));
  runUntil([&] { return resultCount() == 4; });
  const auto fallback = resultList().back();
  EXPECT_EQ(fallback.text, "one two three");
  EXPECT_TRUE(fallback.isUtteranceFinal);
  EXPECT_FALSE(fallback.isSessionFinal);
  EXPECT_EQ(fallback.metadata->at("elevenlabs_connection_error_fallback"), "true");
  EXPECT_EQ(fallback.metadata->at("elevenlabs_connection_error_message"), "WebSocket 连接错误");
  EXPECT_EQ(fallback.metadata->at("elevenlabs_event_type"), "connection_error_fallback");
  runUntil([&] { return !snapshot("text").has_value(); });
  EXPECT_EQ(logs->count("ElevenLabs emitted connection-error fallback text.len=13, committed=2, interim=有"), 1u);

  // An error event without any text: the record stays, closed, so later calls report it;
  // the socket's end is then expected.
  connect("quota", GlobalASRConfig::defaultConfig(), "quota");
  run(engine->sendAudio("quota", pcm(3200)));
  runUntil([&] { return logs->count("ElevenLabs expected WebSocket close ignored: WebSocket 连接错误") == 1; });
  ASSERT_TRUE(snapshot("quota"));
  EXPECT_EQ(sharedErrorOf(failureOf(engine->sendAudio("quota", pcm(10)))),
            SharedError::asrEngineQuotaExceeded("ElevenLabs"));
  EXPECT_EQ(resultCount(), 4u);

  // A new connect replaces the kept record.
  server.onWebSocket(kRealtimePath, listening);
  connect("quota", GlobalASRConfig::defaultConfig(), "quota");
  EXPECT_FALSE(snapshot("quota")->isClosed);
}

TEST_F(ElevenLabsEngineTest, ADuplicateConnectOfAnOpenSessionChangesNothing) {
  server.onWebSocket(kRealtimePath, listening);
  makeEngine();
  connect();
  connect();
  settle(50ms);
  EXPECT_EQ(server.connections().size(), 1u);
  EXPECT_EQ(logs->count("ElevenLabs 跳过重复 connect，已有活跃会话 (committed=0)"), 1u);
  run(engine->setApiKey("", "other"));
  EXPECT_EQ(sharedErrorOf(failureOf(engine->connect("other", GlobalASRConfig::defaultConfig()))),
            SharedError::asrEngineUnavailable("Missing ElevenLabs API key"));
  EXPECT_EQ(server.connections().size(), 1u);
}

TEST_F(ElevenLabsEngineTest, FinalizeWithoutAudioSkipsTheCommitAndAnswersNothing) {
  server.onWebSocket(kRealtimePath, listening);
  makeEngine();
  connect();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(engine->finalize(kSession, 0.5)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(logs->count("ElevenLabs finalize: 跳过 commit（无音频已发送或连接已关闭）"), 1u);
  EXPECT_EQ(logs->count("ElevenLabs finalize 空结果: 音频过短 (0ms < 500ms 阈值), 服务端 VAD 未触发"), 1u);
  EXPECT_TRUE(chunksOf(connection(0)).empty());
}

}  // namespace
}  // namespace parlix::test
