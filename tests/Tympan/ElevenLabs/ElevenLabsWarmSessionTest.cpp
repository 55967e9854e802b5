// The ElevenLabs warm session: preheat, hand-over to a matching connect, discard on a
// mismatch, an error or the idle time-out.
#include "tests/Tympan/ElevenLabs/ElevenLabsTestSupport.h"

namespace parlix::test {
namespace {

using fakes::FakeWebSocket;

// Starts every session (refusing the key "bad"), answers each audio chunk with a committed
// transcript naming the connection's key.
asio::awaitable<void> provider(FakeWebSocket& ws) {
  const std::string key = ws.request().header("xi-api-key").value_or("");
  if (key == "bad") {
    co_await ws.sendJson(el::error("auth_error", std::string("invalid key")));
    co_return co_await ws.readUntilEnd();
  }
  co_await ws.sendJson(el::sessionStarted());
  for (;;) {
    auto chunk = co_await el::receiveChunk(ws);
    if (!chunk) co_return;
    if (!chunk->commit) co_await ws.sendJson(el::committed("heard by " + key));
  }
}

class ElevenLabsWarmSessionTest : public ElevenLabsEngineTest {
 protected:
  void SetUp() override {
    ElevenLabsEngineTest::SetUp();
    server.onWebSocket(kRealtimePath, provider);
  }
  void preloadUntilReady() {
    run(engine->preloadRuntime());
    runUntil([&] { return run(engine->hasReadyWarmSession()); });
  }
};

TEST_F(ElevenLabsWarmSessionTest, AMatchingConnectTakesOverTheWarmSession) {
  makeEngine();
  GlobalAPIKeys::setGlobalAPIKeys({{"elevenlabs", "el-key"}});
  preloadUntilReady();
  EXPECT_EQ(logs->count("[ElevenLabs] preloadRuntime: warm session preheat requested (language=zh-CN)"), 1u);
  EXPECT_EQ(logs->count("[WarmSession] session_started 已确认"), 1u);

  run(engine->connect(kSession, GlobalASRConfig::defaultConfig()));  // the engine-wide key
  EXPECT_EQ(logs->count("elevenlabs connect layer=warm_session reusable=true"), 1u);
  EXPECT_FALSE(run(engine->hasReadyWarmSession()));
  EXPECT_TRUE(snapshot()->sessionStarted);

  // The warm socket now carries the session's traffic both ways.
  run(engine->sendAudio(kSession, pcm(3200)));
  runUntil([&] { return resultCount() == 1; });
  EXPECT_EQ(resultList().front().text, "heard by el-key");
  EXPECT_EQ(server.connections().size(), 1u);
  EXPECT_EQ(chunksOf(connection(0)).size(), 1u);

  // Its errors reach the session too.
  connection(0)->drop();
  runUntil([&] { return resultCount() == 2; });  // the connection-error fallback
  EXPECT_EQ(resultList().back().metadata->at("elevenlabs_connection_error_fallback"), "true");
  EXPECT_FALSE(snapshot());
}

TEST_F(ElevenLabsWarmSessionTest, ConnectRightAfterPreloadWaitsForTheWarmSession) {
  auto timing = fastTiming();
  timing.preheatWaitLimit = 2;  // generous on a slow machine; the wait ends as soon as it is ready
  timing.warmStartWait = 2;
  makeEngine(timing);
  GlobalAPIKeys::setGlobalAPIKeys({{"elevenlabs", "el-key"}});
  run(engine->preloadRuntime());
  run(engine->connect(kSession, GlobalASRConfig::defaultConfig()));
  EXPECT_EQ(logs->count("elevenlabs connect awaited preheat waitedMs="), 1u);
  EXPECT_EQ(logs->count("elevenlabs connect layer=warm_session reusable=true"), 1u);
  EXPECT_EQ(server.connections().size(), 1u);
}

TEST_F(ElevenLabsWarmSessionTest, AnotherKeyOrConfigurationDiscardsTheWarmSession) {
  makeEngine();
  GlobalAPIKeys::setGlobalAPIKeys({{"elevenlabs", "el-key"}});
  const struct {
    const char* name;
    std::string key;
    GlobalASRConfig config;
  } kCases[] = {
      {"another key", "other", GlobalASRConfig::defaultConfig()},
      {"another language", "el-key", GlobalASRConfig::withLanguage("en-US")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    preloadUntilReady();
    const auto warm = server.connections().back();
    const auto mismatchesBefore = logs->count("ElevenLabs warm session config mismatch; discarding");
    connect(c.key, c.config, c.name);
    EXPECT_EQ(logs->count("ElevenLabs warm session config mismatch; discarding"), mismatchesBefore + 1);
    runUntil([&] { return warm->ended(); });
    const auto fresh = server.connections().back();
    EXPECT_NE(fresh, warm);
    EXPECT_EQ(fresh->request().header("xi-api-key"), c.key);
    run(engine->close(c.name));
  }
}

TEST_F(ElevenLabsWarmSessionTest, AnUnusedWarmSessionExpires) {
  auto timing = fastTiming();
  timing.warmIdleTimeout = 0.2;
  makeEngine(timing);
  GlobalAPIKeys::setGlobalAPIKeys({{"elevenlabs", "el-key"}});
  preloadUntilReady();
  const auto warm = connection(0);
  runUntil([&] { return warm->ended(); });
  EXPECT_FALSE(run(engine->hasReadyWarmSession()));
  EXPECT_EQ(logs->count("[WarmSession] idle 超时，丢弃预热会话"), 1u);
  // A later connect opens a fresh socket.
  connect("el-key");
  EXPECT_EQ(logs->count("elevenlabs connect layer=fresh reusable=false"), 1u);
}

TEST_F(ElevenLabsWarmSessionTest, AFailedHandshakeIsDiscardedAndAllowsTheNextPreheat) {
  makeEngine();
  GlobalAPIKeys::setGlobalAPIKeys({{"elevenlabs", "bad"}});
  run(engine->preloadRuntime());
  runUntil([&] { return logs->count("[WarmSession] 应用层握手失败: ElevenLabs API Key 无效: invalid key") == 1; });
  EXPECT_EQ(logs->count("[WarmSession] 错误事件: type=auth_error error=invalid key code="), 1u);
  const auto failed = connection(0);
  runUntil([&] { return failed->ended(); });
  EXPECT_FALSE(run(engine->hasReadyWarmSession()));

  GlobalAPIKeys::setGlobalAPIKeys({{"elevenlabs", "el-key"}});
  preloadUntilReady();
}

}  // namespace
}  // namespace parlix::test
