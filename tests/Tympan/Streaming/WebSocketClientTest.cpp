// WebSocketClient against the loopback fake server: delivery, connection confirmation,
// waits, close, terminal failures, diagnostics and failure mapping.
#include <gtest/gtest.h>

#include "Shared/Cloud/ParlixCloudSigning.h"
#include "Tympan/Streaming/WebSocketClient.h"
#include "tests/Platform/Net/NetTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/FakeServer.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::FakeWebSocket;
using Message = WebSocketClient::Message;
using State = WebSocketClient::ConnectionState;

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

// The message of the SharedError the awaitable threw, "" when it succeeded.
asio::awaitable<std::string> failureText(asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (const SharedError& e) {
    co_return e.message();
  } catch (const std::exception& e) {
    co_return std::string("other: ") + e.what();
  }
  co_return "";
}

class WebSocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override { logs = test::LogRecorder::install(); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return test::runSync(io, std::move(work));
  }
  void runUntil(std::function<bool()> condition) { ASSERT_TRUE(run(test::pollUntil(std::move(condition)))); }

  std::shared_ptr<WebSocketClient> makeClient(const std::string& url, double pingInterval = 10) {
    return WebSocketClient::make(
        platform::WebSocketTask::make(io.get_executor(), platform::WebSocketRequest{url, {}, 3s}), pingInterval);
  }
  // Starts with handlers that count errors and keep the payloads.
  void start(const std::shared_ptr<WebSocketClient>& client) {
    run(client->start(
        [this](Message message) -> asio::awaitable<void> {
          received.push_back(message.payload);
          co_return;
        },
        [this](std::exception_ptr) -> asio::awaitable<void> {
          ++errors;
          co_return;
        }));
  }

  asio::io_context io;
  fakes::FakeServer server;
  std::shared_ptr<test::LogRecorder> logs;
  std::vector<std::string> received;
  int errors = 0;
};

TEST_F(WebSocketClientTest, MessagesArriveInOrderOneAtATimeAndTheFirstConfirmsTheConnection) {
  server.onWebSocket("/talk", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.sendText("a");
    co_await ws.sendText("b");
    co_await ws.sendBinary(std::string("\x01\x02", 2));
    co_await ws.readUntilEnd();
  });
  auto client = makeClient(server.wsUrl("/talk"));
  std::vector<std::string> order;
  int inHandler = 0;
  bool overlapped = false;
  run(client->start(
      [&](Message message) -> asio::awaitable<void> {
        overlapped = overlapped || inHandler > 0;
        ++inHandler;
        co_await pause(5ms);  // a slow handler delays later messages, never reorders them
        order.push_back(message.payload);
        --inHandler;
      },
      [](std::exception_ptr) -> asio::awaitable<void> { co_return; }));
  runUntil([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", std::string("\x01\x02", 2)}));
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(run(client->connectionState()), State::connected);
  run(client->waitForConnection(1));  // already confirmed: returns without a ping

  const std::string prefix = "[" + client->clientId() + "] ";
  EXPECT_EQ(client->clientId().size(), 8u);
  EXPECT_EQ(logs->count(prefix + "WebSocket 开始连接"), 1u);
  EXPECT_EQ(logs->count(prefix + "WebSocket 连接已启动"), 1u);
  EXPECT_EQ(logs->count(prefix + "WebSocket 连接已确认（首条消息）"), 1u);
  EXPECT_EQ(logs->count("WebSocket 连接已确认（ping 成功）"), 0u);
}

TEST_F(WebSocketClientTest, APingConfirmsASilentServer) {
  server.onWebSocket("/quiet", [](FakeWebSocket& ws) { return ws.readUntilEnd(); });
  auto client = makeClient(server.wsUrl("/quiet"));
  start(client);
  run(client->waitForConnection(2));
  EXPECT_EQ(run(client->connectionState()), State::connected);
  EXPECT_EQ(logs->count("[" + client->clientId() + "] WebSocket 连接已确认（ping 成功）"), 1u);

  const auto text = client->diagnosticDescription(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(text.rfind("Error: boom | HTTP Status: 101", 0), 0u) << text;
  EXPECT_NE(text.find(", Server: ParlixFake"), std::string::npos) << text;
  EXPECT_EQ(text.find("[HTTP Headers]"), std::string::npos) << text;
}

TEST_F(WebSocketClientTest, WaitsTimeOutGiveWayToANewerWaitAndEndWithTheClose) {
  server.onWebSocket("/frozen", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    ws.freeze();
    co_return;
  });
  auto client = makeClient(server.wsUrl("/frozen"));
  start(client);

  // A time-out prints its seconds the shortest way, whole numbers with ".0", and leaves
  // the client open.
  EXPECT_EQ(run(failureText(client->waitForConnection(0))),
            "WebSocket 连接超时 (0.0s) - 可能原因：认证失败、服务端拒绝、或网络问题");
  EXPECT_EQ(run(failureText(client->waitForConnection(0.05))),
            "WebSocket 连接超时 (0.05s) - 可能原因：认证失败、服务端拒绝、或网络问题");
  EXPECT_EQ(run(client->connectionState()), State::connecting);

  std::optional<std::string> first;
  asio::co_spawn(io, failureText(client->waitForConnection(5)), [&](std::exception_ptr, std::string text) {
    first = text;
  });
  EXPECT_EQ(run(failureText(client->waitForConnection(0.05))),
            "WebSocket 连接超时 (0.05s) - 可能原因：认证失败、服务端拒绝、或网络问题");
  EXPECT_EQ(first, "waitForConnection 被重入调用，旧等待已取消");

  std::optional<std::string> pending;
  asio::co_spawn(io, failureText(client->waitForConnection(5)), [&](std::exception_ptr, std::string text) {
    pending = text;
  });
  run(client->close());
  runUntil([&] { return pending.has_value(); });
  EXPECT_EQ(pending, "WebSocket closed");
  EXPECT_EQ(run(client->connectionState()), State::closed);

  EXPECT_EQ(run(failureText(client->waitForConnection(1))), "WebSocket already closed");
  run(client->send(Message::text("late")));  // ignored, no error
  start(client);                              // ignored
  run(client->close());                       // only the debug line
  const std::string prefix = "[" + client->clientId() + "] ";
  EXPECT_EQ(logs->count(prefix + "waitForConnection 失败 - WebSocket 已关闭"), 1u);
  EXPECT_EQ(logs->count(prefix + "尝试发送消息但连接已关闭"), 1u);
  EXPECT_EQ(logs->count(prefix + "WebSocket start ignored because client is closed"), 1u);
  EXPECT_EQ(logs->count(prefix + "WebSocket 已关闭, reason: normal"), 1u);
  EXPECT_EQ(errors, 0);
}

TEST_F(WebSocketClientTest, CloseSendsCode1000WithTheReasonBytesAndReportsNothingAfterwards) {
  server.onWebSocket("/hold", [](FakeWebSocket& ws) { return ws.readUntilEnd(); });
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, ""}, {"ping failed", "ping failed"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto client = makeClient(server.wsUrl("/hold"));
    start(client);
    run(client->waitForConnection(2));
    run(client->close(cases[i].first));
    ASSERT_TRUE(server.waitForConnections(i + 1));
    auto connection = server.connections().at(i);
    runUntil([&] { return connection->ended(); });
    EXPECT_EQ(connection->clientClose(), std::make_pair(uint16_t{1000}, cases[i].second));
    EXPECT_EQ(logs->count("[" + client->clientId() + "] WebSocket 已关闭, reason: " + cases[i].first.value_or("normal")),
              1u);
  }
  run(test::pollUntil([] { return false; }, 30ms));  // the cancelled receives have failed by now
  EXPECT_EQ(errors, 0);
}

TEST_F(WebSocketClientTest, ABrokenConnectionIsReportedOnceAndThenClosed) {
  server.onWebSocket("/drop", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.sleep(50ms);
    ws.drop();
  });
  auto client = makeClient(server.wsUrl("/drop"), 0.01);  // keep-alive pings fail too
  start(client);
  run(client->waitForConnection(2));
  runUntil([&] { return errors > 0; });
  run(test::pollUntil([] { return false; }, 60ms));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(run(client->connectionState()), State::closed);
  const auto prefix = "[" + client->clientId() + "] ";
  EXPECT_EQ(logs->count(prefix + "WebSocket Receive Failed: Error: ") + logs->count(prefix + "WebSocket Ping Failed: Error: "),
            1u);
}

TEST_F(WebSocketClientTest, ARefusedUpgradeIsDiagnosedAndMappedPerEngine) {
  server.refuseWebSocket("/dg", FakeReply::json(401, {{"err_code", "INVALID_AUTH"}})
                                    .header("x-request-id", "req-1")
                                    .header("dg-request-id", "dg-1")
                                    .header("Set-Cookie", "session=secret"));
  server.refuseWebSocket("/el", FakeReply::text(429, "slow down"));
  server.refuseWebSocket("/gw", FakeReply::text(402, "").header("X-Parlix-Error", "daily_limit"));
  server.refuseWebSocket("/gw-region", FakeReply::text(403, "").header("x-parlix-error", "region_unavailable"));
  struct Case {
    std::string path;
    EngineType engine;
    SharedError expected;
  };
  const std::vector<Case> cases = {
      {"/dg", EngineType::deepgram, SharedError::asrEngineAuthFailed("Deepgram", "")},
      {"/el", EngineType::elevenLabs, SharedError::asrEngineRateLimited("ElevenLabs")},
      {"/gw", EngineType::parlixCloud, ParlixCloudFailures::asrError(ParlixCloudFailure::dailyLimit)},
      {"/gw-region", EngineType::parlixCloud, ParlixCloudFailures::asrError(ParlixCloudFailure::regionUnavailable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto client = makeClient(server.wsUrl(c.path));
    start(client);
    std::exception_ptr failure;
    try {
      run(client->waitForConnection(2));
    } catch (const platform::NetError& e) {
      EXPECT_EQ(e.code(), platform::NetError::Code::handshakeRejected);
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    const auto mapped = client->connectionFailureError(c.engine, failure);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->errorCase(), c.expected.errorCase());
    EXPECT_EQ(mapped->engine(), c.expected.engine());
    if (c.engine == EngineType::parlixCloud) {
      EXPECT_EQ(*mapped, c.expected);
    }
    // The receive failed as well: reported once, and the client closed itself.
    runUntil([&] { return errors == static_cast<int>(&c - &cases[0]) + 1; });
    runUntil([&] { return logs->count("[" + client->clientId() + "] WebSocket 连接确认(Ping)失败: Error: ") == 1; });

    if (c.path == "/dg") {
      const auto text = client->diagnosticDescription(failure);
      EXPECT_NE(text.find(" | HTTP Status: 401, "), std::string::npos) << text;
      EXPECT_NE(text.find(", Request-ID: req-1"), std::string::npos) << text;
      EXPECT_NE(text.find("\n[HTTP Headers] ["), std::string::npos) << text;
      EXPECT_NE(text.find("\"dg-request-id\": \"dg-1\""), std::string::npos) << text;
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
  }

  // Without any response: the gateway still maps from status 0; a text without a known
  // word maps to nothing.
  auto unreachable = makeClient("ws://127.0.0.1:" + std::to_string(test::closedPort()) + "/");
  start(unreachable);
  const auto failure = std::make_exception_ptr(platform::NetError(platform::NetError::Code::cannotConnect,
                                                                  "Could not connect to the server"));
  runUntil([&] { return unreachable->task()->state() == platform::WebSocketTaskState::closed; });
  EXPECT_EQ(unreachable->classifyFailure(EngineType::parlixCloud, failure),
            ParlixCloudFailures::asrError(ParlixCloudFailure::unavailable));
  EXPECT_EQ(unreachable->classifyFailure(EngineType::deepgram, failure), std::nullopt);
  const auto text = unreachable->diagnosticDescription(unreachable->task()->error());
  EXPECT_EQ(text.find("HTTP Status"), std::string::npos) << text;
  EXPECT_NE(text.find(" | Underlying: "), std::string::npos) << text;
}

TEST_F(WebSocketClientTest, DroppingTheClientClosesItsTask) {
  server.onWebSocket("/hold", [](FakeWebSocket& ws) { return ws.readUntilEnd(); });
  auto client = makeClient(server.wsUrl("/hold"));
  start(client);
  run(client->waitForConnection(2));
  ASSERT_TRUE(server.waitForConnections(1));
  auto connection = server.connections().at(0);
  client.reset();
  runUntil([&] { return connection->ended(); });
  EXPECT_EQ(connection->clientClose(), std::make_pair(uint16_t{1000}, std::string()));
  EXPECT_EQ(errors, 0);
}

}  // namespace
}  // namespace parlix
