// WarmConnectionPool against the loopback fake server: hand-over, stale and dead
// connections, idle time-out, release, shutdown and the keys.
#include <gtest/gtest.h>

#include "Tympan/Streaming/WarmConnectionPool.h"
#include "tests/Platform/Net/NetTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/FakeServer.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::FakeWebSocket;
using Key = WarmConnectionPool::PoolKey;
using TaskState = platform::WebSocketTaskState;

// Answers text messages; audio (the pre-heat silence) goes unanswered.
asio::awaitable<void> echo(FakeWebSocket& ws) {
  for (;;) {
    auto frame = co_await ws.receive();
    if (!frame) break;
    if (frame->isText()) co_await ws.sendText(frame->payload);
  }
}

class WarmConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = test::LogRecorder::install();
    server.onWebSocket("/v1/listen", echo);
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return test::runSync(io, std::move(work));
  }
  void runUntil(std::function<bool()> condition, std::chrono::milliseconds limit = 3s) {
    ASSERT_TRUE(run(test::pollUntil(std::move(condition), limit)));
  }
  void settle(std::chrono::milliseconds duration) { run(test::pollUntil([] { return false; }, duration)); }

  std::shared_ptr<WarmConnectionPool> makePool(double idleSeconds = 30) {
    WarmConnectionPool::Timing timing;
    timing.idleTimeoutSeconds = idleSeconds;
    timing.preheatPingTimeoutSeconds = 1;
    return WarmConnectionPool::make(io.get_executor(), timing);
  }
  WarmConnectionPool::WarmConfig config(const std::string& query = "model=nova-3&language=zh",
                                        const std::string& key = "k1", const std::string& path = "/v1/listen") {
    return {EngineType::deepgram, server.wsUrl(path + "?" + query), {{"Authorization", "Token " + key}}, std::nullopt};
  }
  void waitWarm(const std::shared_ptr<WarmConnectionPool>& pool, EngineType engine = EngineType::deepgram) {
    runUntil([&] { return run(pool->hasWarm(engine)); });
  }
  // The close frame the server saw on its n-th connection, once that connection ended.
  std::optional<std::pair<uint16_t, std::string>> closeSeenBy(std::size_t n) {
    EXPECT_TRUE(server.waitForConnections(n + 1));
    auto connection = server.connections().at(n);
    runUntil([&] { return connection->ended(); });
    return connection->clientClose();
  }

  asio::io_context io;
  fakes::FakeServer server;
  std::shared_ptr<test::LogRecorder> logs;
};

TEST_F(WarmConnectionPoolTest, KeysIgnoreQueryAndHeaderOrderButNotTheirValues) {
  const auto base = Key::make(EngineType::deepgram, "wss://api.example.com/v1/listen?model=nova-3&language=zh",
                              {{"Authorization", "Token a"}, {"X-Extra", "1"}});
  EXPECT_EQ(base, Key::make(EngineType::deepgram, "wss://api.example.com/v1/listen?language=zh&model=nova-3",
                            {{"X-Extra", "1"}, {"Authorization", "Token a"}}));
  EXPECT_FALSE(base == Key::make(EngineType::deepgram, "wss://api.example.com/v1/listen?model=nova-3&language=en",
                                 {{"Authorization", "Token a"}, {"X-Extra", "1"}}));
  EXPECT_FALSE(base == Key::make(EngineType::deepgram, "wss://api.example.com/v1/listen?model=nova-3&language=zh",
                                 {{"Authorization", "Token b"}, {"X-Extra", "1"}}));
  EXPECT_FALSE(base == Key::make(EngineType::soniox, base.url, {{"Authorization", "Token a"}, {"X-Extra", "1"}}));
  // Values are length-prefixed, so adjacent texts cannot trade characters.
  EXPECT_NE(Key::digestOfHeaders({{"ab", "c"}}), Key::digestOfHeaders({{"a", "bc"}}));
  EXPECT_NE(Key::digestOfUrl("wss://h/p?ab=c"), Key::digestOfUrl("wss://h/p?a=bc"));
  EXPECT_NE(Key::digestOfUrl("wss://h:443/p"), Key::digestOfUrl("wss://h/p"));
}

TEST_F(WarmConnectionPoolTest, APreheatedConnectionIsHandedOverOnceItMatchesAndAnswersAPing) {
  auto pool = makePool();
  auto warm = config();
  warm.appLayerPreheatData = std::string(640, '\0');
  run(pool->preheat(warm));
  run(pool->preheat(warm));  // still connecting: nothing new
  waitWarm(pool);
  run(pool->preheat(warm));  // idle already: nothing new
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Token k1");

  // The query in another order is the same connection.
  auto task = run(pool->acquire(EngineType::deepgram, server.wsUrl("/v1/listen?language=zh&model=nova-3"),
                                WarmConnectionPool::Headers{{"Authorization", "Token k1"}}));
  ASSERT_TRUE(task);
  EXPECT_FALSE(run(pool->hasWarm(EngineType::deepgram)));
  EXPECT_EQ(run([&]() -> asio::awaitable<std::string> {
              co_await task->send(platform::WebSocketMessage::text("hi"));
              co_return (co_await task->receive()).payload;
            }()),
            "hi");
  const auto frames = server.connections().at(0)->received();
  ASSERT_GE(frames.size(), 1u);
  EXPECT_FALSE(frames[0].isText());
  EXPECT_EQ(frames[0].payload.size(), 640u);
  EXPECT_EQ(logs->count("[WarmPool] deepgram 应用层预热: 已发送 640 bytes"), 1u);
  EXPECT_EQ(logs->count("[WarmPool] deepgram 预热成功（TCP+TLS+WS 握手完成）"), 1u);
  EXPECT_EQ(logs->count("[WarmPool] deepgram 连接已获取（warm task, age="), 1u);
  EXPECT_EQ(logs->count("pool.size=1）"), 1u);

  // Nothing is handed out twice, and an engine without a preheat gets nothing.
  EXPECT_FALSE(run(pool->acquire(EngineType::deepgram)));
  EXPECT_FALSE(run(pool->acquire(EngineType::soniox)));
  EXPECT_EQ(task->state(), TaskState::open);
}

TEST_F(WarmConnectionPoolTest, AConnectionForAnotherUrlOrKeyIsClosedInsteadOfHandedOut) {
  auto pool = makePool();
  run(pool->preheat(config()));
  waitWarm(pool);
  EXPECT_FALSE(run(pool->acquire(EngineType::deepgram, server.wsUrl("/v1/listen?model=nova-3&language=en"))));
  EXPECT_EQ(closeSeenBy(0), std::make_pair(uint16_t{1000}, std::string()));
  EXPECT_EQ(logs->count("[WarmPool] deepgram URL digest 不匹配，丢弃旧连接（预热: 127.0.0.1, 期望: 127.0.0.1）"), 1u);
  EXPECT_FALSE(run(pool->hasWarm(EngineType::deepgram)));

  run(pool->preheat(config()));
  waitWarm(pool);
  EXPECT_FALSE(run(pool->acquire(EngineType::deepgram, std::nullopt,
                                 WarmConnectionPool::Headers{{"Authorization", "Token k2"}})));
  EXPECT_EQ(closeSeenBy(1), std::make_pair(uint16_t{1000}, std::string()));
  EXPECT_EQ(logs->count("[WarmPool] deepgram headers 已变更（API key 更新？），丢弃旧连接"), 1u);

  // A preheat under a new key (a new API key) replaces the idle connection at once; the
  // new one is still connecting, so nothing is handed out right after.
  run(pool->preheat(config()));
  waitWarm(pool);
  run(pool->preheat(config("model=nova-3&language=zh", "k2")));
  EXPECT_FALSE(run(pool->acquire(EngineType::deepgram)));
  EXPECT_EQ(closeSeenBy(2), std::make_pair(uint16_t{1000}, std::string()));
  waitWarm(pool);
  EXPECT_EQ(server.requests().back().header("Authorization"), "Token k2");
}

TEST_F(WarmConnectionPoolTest, ADeadConnectionFailsTheQuickPingAndIsEvicted) {
  // One peer stops reading after the pre-handshake, the other goes away.
  server.onWebSocket("/frozen", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.sleep(100ms);
    ws.freeze();
  });
  server.onWebSocket("/gone", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.sleep(100ms);
    co_await ws.close(1001, "bye");
  });
  for (const std::string path : {"/frozen", "/gone"}) {
    SCOPED_TRACE(path);
    auto pool = makePool();
    run(pool->preheat(config("a=1", "k1", path)));
    waitWarm(pool);
    settle(200ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(run(pool->acquire(EngineType::deepgram)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(run(pool->hasWarm(EngineType::deepgram)));
  }
  EXPECT_EQ(logs->count("[WarmPool] deepgram warm 连接 ping 失败（half-close?, timeout=100ms, actualMs="), 2u);
}

TEST_F(WarmConnectionPoolTest, AConnectionReleasedDuringTheQuickPingIsNotHandedOut) {
  server.onWebSocket("/frozen", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.sleep(100ms);
    ws.freeze();
  });
  auto pool = makePool();
  const auto frozen = config("a=1", "k1", "/frozen");
  run(pool->preheat(frozen));
  waitWarm(pool);
  settle(200ms);
  std::optional<bool> handedOut;
  asio::co_spawn(io, pool->acquire(EngineType::deepgram),
                 [&](std::exception_ptr, std::shared_ptr<platform::WebSocketTask> task) { handedOut = task != nullptr; });
  settle(20ms);  // the acquire now waits for its pong
  run(pool->release(EngineType::deepgram, config()));
  runUntil([&] { return handedOut.has_value(); });
  EXPECT_FALSE(*handedOut);
  EXPECT_EQ(logs->count("[WarmPool] deepgram ping 期间连接被清理（pingMs="), 1u);
}

TEST_F(WarmConnectionPoolTest, AFailedPreHandshakeLeavesNothingAndTheNextPreheatTriesAgain) {
  server.refuseWebSocket("/v1/listen", FakeReply::json(401, {{"err", "bad key"}}), 1);
  auto pool = makePool();
  run(pool->preheat(config()));
  runUntil([&] { return logs->count("[WarmPool] deepgram 预热 ping 失败: ") == 1; });
  EXPECT_FALSE(run(pool->acquire(EngineType::deepgram)));
  run(pool->preheat(config()));
  waitWarm(pool);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(WarmConnectionPoolTest, AnIdleConnectionIsClosedAfterTheIdleTimeOut) {
  auto pool = makePool(0.2);
  run(pool->preheat(config()));
  waitWarm(pool);
  runUntil([&] { return !run(pool->hasWarm(EngineType::deepgram)); });
  EXPECT_EQ(closeSeenBy(0), std::make_pair(uint16_t{1000}, std::string()));
  EXPECT_EQ(logs->count("[WarmPool] deepgram idle 超时，连接已关闭"), 1u);
  EXPECT_FALSE(run(pool->acquire(EngineType::deepgram)));
}

TEST_F(WarmConnectionPoolTest, ReleaseLeavesAnAcquiredTaskToTheEngineAndClosesAnUnusedOne) {
  auto pool = makePool();
  run(pool->preheat(config()));
  waitWarm(pool);
  auto task = run(pool->acquire(EngineType::deepgram));
  ASSERT_TRUE(task);
  run(pool->release(EngineType::deepgram, config()));
  waitWarm(pool);  // the next connection
  EXPECT_EQ(server.connections().size(), 2u);
  EXPECT_EQ(task->state(), TaskState::open);
  EXPECT_FALSE(server.connections().at(0)->ended());

  // The session did not use the warm connection: release closes it and preheats again.
  run(pool->release(EngineType::deepgram, config()));
  EXPECT_EQ(closeSeenBy(1), std::make_pair(uint16_t{1000}, std::string()));
  waitWarm(pool);
  EXPECT_EQ(server.connections().size(), 3u);
}

TEST_F(WarmConnectionPoolTest, ShutdownClosesIdleConnectionsAndALatePreHandshakeClosesItsOwn) {
  server.onWebSocket("/slow", [](FakeWebSocket& ws) { return ws.readUntilEnd(); });
  server.delayWebSocket("/slow", 200ms);
  auto pool = makePool();
  run(pool->preheat(config()));
  waitWarm(pool);
  auto slow = config("a=1", "k1", "/slow");
  slow.engineType = EngineType::soniox;
  run(pool->preheat(slow));
  run(pool->shutdown());
  EXPECT_EQ(closeSeenBy(0), std::make_pair(uint16_t{1000}, std::string()));
  EXPECT_EQ(logs->count("[WarmPool] deepgram 连接已关闭"), 1u);
  EXPECT_FALSE(run(pool->hasWarm(EngineType::deepgram)));

  runUntil([&] { return logs->count("[WarmPool] soniox 预热完成但连接已被驱逐，丢弃") == 1; });
  EXPECT_EQ(closeSeenBy(1), std::make_pair(uint16_t{1000}, std::string()));
  EXPECT_FALSE(run(pool->hasWarm(EngineType::soniox)));
}

}  // namespace
}  // namespace parlix
