// WebSocketTask against the loopback fake server: messages, refusals, closes, pings,
// time-outs, refused URLs and TLS verification.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "Platform/Net/WebSocketTask.h"
#include "tests/Platform/Net/NetTestSupport.h"
#include "tests/fakes/FakeServer.h"
#include "tests/fakes/TlsTestProxy.h"

namespace parlix::platform {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::FakeServer;
using fakes::FakeWebSocket;
using Code = NetError::Code;
using State = WebSocketTaskState;

asio::awaitable<void> echo(FakeWebSocket& ws) {
  while (auto frame = co_await ws.receive()) {
    if (frame->text) {
      co_await ws.sendText(frame->payload);
    } else {
      co_await ws.sendBinary(frame->payload);
    }
  }
}

class WebSocketTaskTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> work) {
    return test::runSync(io, std::move(work));
  }
  std::shared_ptr<WebSocketTask> makeTask(const std::string& url, HttpHeaders headers = {},
                                          std::chrono::milliseconds timeout = 3s) {
    return WebSocketTask::make(io.get_executor(), WebSocketRequest{url, std::move(headers), timeout});
  }
  bool runUntil(std::function<bool()> condition) { return run(test::pollUntil(std::move(condition))); }

  asio::io_context io;
  FakeServer server;
};

TEST_F(WebSocketTaskTest, MessagesSentBeforeTheOpeningGoOutAfterItAndComeBackInOrder) {
  server.onWebSocket("/echo", echo);
  auto task = makeTask(server.wsUrl("/echo?model=nova-3&language=zh%2DCN"),
                       {{"Authorization", "Token k1"}, {"User-Agent", "ParlixTest/1"}});
  EXPECT_EQ(task->state(), State::suspended);
  task->resume();
  const std::string bytes("\x00\x01\xff", 3);
  auto [first, second] = run([&]() -> asio::awaitable<std::pair<WebSocketMessage, WebSocketMessage>> {
    co_await task->send(WebSocketMessage::text("hello"));
    co_await task->send(WebSocketMessage::data(bytes));
    auto a = co_await task->receive();
    auto b = co_await task->receive();
    co_return std::pair(a, b);
  }());
  EXPECT_EQ(first, WebSocketMessage::text("hello"));
  EXPECT_EQ(second, WebSocketMessage::data(bytes));
  EXPECT_EQ(task->state(), State::open);
  ASSERT_TRUE(task->response());
  EXPECT_EQ(task->response()->status, 101);

  const auto upgrade = server.requests().at(0);
  EXPECT_EQ(upgrade.query("model"), "nova-3");
  EXPECT_EQ(upgrade.query("language"), "zh-CN");
  EXPECT_EQ(upgrade.header("authorization"), "Token k1");
  EXPECT_EQ(upgrade.header("User-Agent"), "ParlixTest/1");
}

TEST_F(WebSocketTaskTest, ARefusedUpgradeKeepsTheResponseAndFailsEveryOperation) {
  server.refuseWebSocket("/v1/listen", FakeReply::json(401, {{"err_msg", "bad key"}}).header("dg-request-id", "r-7"),
                         1);
  server.onWebSocket("/v1/listen", echo);
  auto task = makeTask(server.wsUrl("/v1/listen"));
  std::exception_ptr pongError;
  bool pongCalled = false;
  task->sendPing([&](std::exception_ptr e) {
    pongCalled = true;
    pongError = e;
  });
  task->resume();
  EXPECT_EQ(run(test::errorCodeOf(task->receive())), Code::handshakeRejected);
  EXPECT_EQ(run(test::errorCodeOf(task->send(WebSocketMessage::text("x")))), Code::handshakeRejected);
  ASSERT_TRUE(runUntil([&] { return pongCalled; }));
  EXPECT_EQ(test::netErrorOf(pongError).code(), Code::handshakeRejected);
  EXPECT_EQ(task->state(), State::closed);
  ASSERT_TRUE(task->response());
  EXPECT_EQ(task->response()->status, 401);
  EXPECT_EQ(task->response()->headers.value("DG-Request-Id"), "r-7");

  // The refusal was for one upgrade only.
  auto next = makeTask(server.wsUrl("/v1/listen"));
  next->resume();
  EXPECT_TRUE(runUntil([&] { return next->state() == State::open; }));
}

TEST_F(WebSocketTaskTest, APeerCloseComesAfterTheMessagesThatPrecededIt) {
  server.onWebSocket("/talk", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.sendText("one");
    co_await ws.sendText("two");
    co_await ws.close(4001, "bye");
  });
  auto task = makeTask(server.wsUrl("/talk"));
  task->resume();
  ASSERT_TRUE(runUntil([&] { return task->state() == State::closed; }));
  EXPECT_EQ(run(task->receive()).payload, "one");
  EXPECT_EQ(run(task->receive()).payload, "two");
  try {
    run(task->receive());
    FAIL() << "expected the close";
  } catch (const NetError& e) {
    EXPECT_EQ(e.code(), Code::closedByPeer);
    ASSERT_TRUE(e.closeInfo());
    EXPECT_EQ(e.closeInfo()->code, 4001);
    EXPECT_EQ(e.closeInfo()->reason, "bye");
  }
  ASSERT_TRUE(task->peerClose());
  EXPECT_EQ(task->peerClose()->code, 4001);
}

TEST_F(WebSocketTaskTest, CancelSendsItsCodeAndReasonOrNoFrameForReservedCodes) {
  server.onWebSocket("/hold", [](FakeWebSocket& ws) { return ws.readUntilEnd(); });
  struct Case {
    uint16_t code;
    std::string reason;
    std::optional<std::pair<uint16_t, std::string>> seenByServer;
  };
  const std::vector<Case> cases = {
      {1000, "ping failed", std::pair<uint16_t, std::string>(1000, "ping failed")},
      {1000, "", std::pair<uint16_t, std::string>(1000, "")},
      {4000, "", std::pair<uint16_t, std::string>(4000, "")},
      {1006, "never sent", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].code);
    auto task = makeTask(server.wsUrl("/hold"));
    task->resume();
    ASSERT_TRUE(runUntil([&] { return task->state() == State::open; }));
    std::optional<Code> pendingReceive;
    asio::co_spawn(io, test::errorCodeOf(task->receive()), [&](std::exception_ptr, std::optional<Code> code) {
      pendingReceive = code;
    });
    task->cancel(cases[i].code, cases[i].reason);
    ASSERT_TRUE(runUntil([&] { return task->state() == State::closed && pendingReceive.has_value(); }));
    EXPECT_EQ(pendingReceive, Code::cancelled);
    ASSERT_TRUE(server.waitForConnections(i + 1));
    auto connection = server.connections().at(i);
    ASSERT_TRUE(test::eventually([&] { return connection->ended(); }));
    EXPECT_EQ(connection->clientClose(), cases[i].seenByServer);
  }
}

TEST_F(WebSocketTaskTest, AnAbandonedReceiveLeavesTheConnectionUsable) {
  server.onWebSocket("/late", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    auto go = co_await ws.receive();
    if (go) co_await ws.sendText("late " + go->payload);
    co_await ws.readUntilEnd();
  });
  auto task = makeTask(server.wsUrl("/late"));
  task->resume();
  run([&]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await test::within(30ms, task->receive()));
    EXPECT_TRUE(co_await test::within(2000ms, task->ping()));
    co_await task->send(WebSocketMessage::text("go"));
    EXPECT_EQ((co_await task->receive()).payload, "late go");
  }());
  EXPECT_EQ(task->state(), State::open);
}

TEST_F(WebSocketTaskTest, APeerThatStopsReadingLeavesPingsUnanswered) {
  server.onWebSocket("/frozen", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    ws.freeze();
    co_return;
  });
  auto task = makeTask(server.wsUrl("/frozen"));
  task->resume();
  ASSERT_TRUE(runUntil([&] { return task->state() == State::open; }));
  EXPECT_FALSE(run(test::within(150ms, task->ping())));
  EXPECT_EQ(task->state(), State::open);
}

TEST_F(WebSocketTaskTest, TheOpeningIsBoundedByTheRequestTimeOut) {
  test::SilentPort silent;
  auto task = makeTask("ws://127.0.0.1:" + std::to_string(silent.port()) + "/", {}, 100ms);
  const auto started = std::chrono::steady_clock::now();
  task->resume();
  EXPECT_EQ(run(test::errorCodeOf(task->receive())), Code::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(task->state(), State::closed);
}

TEST_F(WebSocketTaskTest, BadRequestsFailWithoutTouchingTheNetworkAndRefusedPortsCannotConnect) {
  const std::vector<std::pair<WebSocketRequest, Code>> cases = {
      {{"ws://example.com/listen", {}}, Code::insecureUrl},
      {{"ws://10.0.0.1:8080/listen", {}}, Code::insecureUrl},
      {{"http://127.0.0.1/listen", {}}, Code::invalidRequest},
      {{"not a url", {}}, Code::invalidRequest},
      {{server.wsUrl("/x"), {{"X-Key", "a\r\nInjected: b"}}}, Code::invalidRequest},
      {{"ws://127.0.0.1:" + std::to_string(test::closedPort()) + "/", {}}, Code::cannotConnect},
  };
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request.url);
    auto task = WebSocketTask::make(io.get_executor(), request);
    task->resume();
    EXPECT_EQ(run(test::errorCodeOf(task->receive())), expected);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WebSocketTaskTest, DroppingTheLastReferenceClosesWithGoingAway) {
  server.onWebSocket("/hold", [](FakeWebSocket& ws) { return ws.readUntilEnd(); });
  auto task = makeTask(server.wsUrl("/hold"));
  task->resume();
  ASSERT_TRUE(runUntil([&] { return task->state() == State::open; }));
  ASSERT_TRUE(server.waitForConnections(1));
  auto connection = server.connections().at(0);
  task.reset();
  ASSERT_TRUE(runUntil([&] { return connection->ended(); }));
  ASSERT_TRUE(connection->clientClose());
  EXPECT_EQ(connection->clientClose()->first, 1001);
}

TEST_F(WebSocketTaskTest, TlsVerifiesTheChainAndTheHostName) {
  server.onWebSocket("/echo", echo);
  const auto certificate = fakes::TestCertificate::selfSigned({"localhost"});
  fakes::TlsTestProxy proxy(certificate, server.port());
  const std::string port = std::to_string(proxy.port());

  auto failure = [&](const std::string& url) -> NetError {
    auto task = makeTask(url);
    task->resume();
    try {
      run(task->receive());
    } catch (const NetError& e) {
      return e;
    }
    ADD_FAILURE() << "expected a TLS failure for " << url;
    return NetError(Code::transferFailed, "");
  };

  // Not trusted: the self-signed certificate is rejected.
  auto untrusted = failure("wss://localhost:" + port + "/echo");
  EXPECT_EQ(untrusted.code(), Code::tlsFailed);
  EXPECT_NE(untrusted.underlying().value_or("").find("self"), std::string::npos) << untrusted.underlying().value_or("");
  EXPECT_TRUE(server.requests().empty());

  // Trusted through the CA store: the named host works and is sent as SNI ...
  const auto caFile = std::filesystem::path(std::getenv("HOME")) / "test-ca.pem";
  certificate.writeCertificate(caFile);
  ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  auto task = makeTask("wss://localhost:" + port + "/echo");
  task->resume();
  EXPECT_EQ(run([&]() -> asio::awaitable<std::string> {
              co_await task->send(WebSocketMessage::text("over tls"));
              co_return (co_await task->receive()).payload;
            }()),
            "over tls");
  EXPECT_EQ(proxy.serverNames(), std::vector<std::string>{"localhost"});

  // ... but the same certificate does not cover the address.
  auto mismatch = failure("wss://127.0.0.1:" + port + "/echo");
  EXPECT_EQ(mismatch.code(), Code::tlsFailed);
  EXPECT_NE(mismatch.underlying().value_or("").find("mismatch"), std::string::npos) << mismatch.underlying().value_or("");
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace parlix::platform
