// HttpClient against the loopback fake server: whole and streamed bodies, statuses,
// time-outs, cancellation, limits, refused requests and TLS verification.
#include <atomic>

#include <gtest/gtest.h>

#include "Platform/Net/HttpClient.h"
#include "tests/Platform/Net/NetTestSupport.h"
#include "tests/fakes/FakeServer.h"
#include "tests/fakes/TlsTestProxy.h"

namespace parlix::platform {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;
using Code = NetError::Code;

class HttpClientTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> work) {
    return test::runSync(io, std::move(work));
  }
  HttpRequest get(const std::string& target) {
    HttpRequest request;
    request.url = server.httpUrl(target);
    return request;
  }

  asio::io_context io;
  FakeServer server;
  HttpClient client{io.get_executor()};
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsEveryStatusAsAResponse) {
  server.onHttp("POST", "/v1/chat", [](const FakeRequest& r) {
    return FakeReply::json(201, {{"echo", r.bodyJson()}, {"auth", r.header("authorization").value_or("")}})
        .header("X-Request-Id", "abc");
  });
  HttpRequest request;
  request.method = "POST";
  request.url = server.httpUrl("/v1/chat?stream=false");
  request.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  request.body = R"({"q":"你好"})";
  const auto response = run(client.send(request));
  EXPECT_EQ(response.status(), 201);
  EXPECT_EQ(response.head.headers.value("x-request-id"), "abc");
  const auto body = nlohmann::json::parse(response.body);
  EXPECT_EQ(body["echo"]["q"], "你好");
  EXPECT_EQ(body["auth"], "Bearer k");
  EXPECT_EQ(server.requests().at(0).query("stream"), "false");

  EXPECT_EQ(run(client.send(get("/missing"))).status(), 404);
}

TEST_F(HttpClientTest, StreamedChunksArriveAsWrittenAfterTheHead) {
  server.onHttp("GET", "/events", [](const FakeRequest&) {
    return FakeReply::eventStream().chunk("data: one\n\n").chunk("data: two\n\n", 300ms).chunk("data: [DONE]\n\n");
  });
  std::vector<std::string> log;
  std::optional<std::chrono::steady_clock::time_point> firstChunkAt;
  const auto head = run(client.stream(
      get("/events"), [&](const HttpResponseHead& h) { log.push_back("head " + std::to_string(h.status)); },
      [&](std::string_view chunk) {
        if (!firstChunkAt) firstChunkAt = std::chrono::steady_clock::now();
        log.emplace_back(chunk);
      }));
  const auto finishedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.value("Content-Type"), "text/event-stream");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "head 200");
  std::string joined;
  for (std::size_t i = 1; i < log.size(); ++i) joined += log[i];
  EXPECT_EQ(joined, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
  // The first event was handed out while the server still held back the second.
  ASSERT_TRUE(firstChunkAt);
  EXPECT_GT(finishedAt - *firstChunkAt, 200ms);
}

TEST_F(HttpClientTest, AServerThatFallsSilentTimesOutAndCancellationStopsTheCallbacks) {
  server.onHttp("GET", "/stall", [](const FakeRequest&) {
    return FakeReply::eventStream().chunk("data: first\n\n").chunk("data: late\n\n", 3000ms);
  });
  auto request = get("/stall");
  request.idleTimeout = 150ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(test::errorCodeOf(client.stream(request, nullptr, nullptr))), Code::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);

  std::atomic<int> chunks = 0;
  request.idleTimeout = 10s;
  const auto finished = run(test::within(200ms, client.stream(request, nullptr, [&](std::string_view) { ++chunks; })));
  EXPECT_FALSE(finished.has_value());
  const int seen = chunks;
  EXPECT_EQ(seen, 1);
  run(test::pollUntil([] { return false; }, 50ms));
  EXPECT_EQ(chunks, seen);
}

TEST_F(HttpClientTest, LimitsAndMalformedRequestsFail) {
  server.onHttp("GET", "/big", [](const FakeRequest&) { return FakeReply::text(200, std::string(4096, 'x')); });
  auto big = get("/big");
  big.maxBodyBytes = 1000;
  EXPECT_EQ(run(test::errorCodeOf(client.send(big))), Code::tooLarge);

  auto injected = get("/big");
  injected.headers = {{"X-Key", "a\r\nX-Other: b"}};
  EXPECT_EQ(run(test::errorCodeOf(client.send(injected))), Code::invalidRequest);

  HttpRequest wrongScheme;
  wrongScheme.url = "ftp://127.0.0.1/file";
  EXPECT_EQ(run(test::errorCodeOf(client.send(wrongScheme))), Code::invalidRequest);

  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/";
  EXPECT_EQ(run(test::errorCodeOf(client.send(refused))), Code::cannotConnect);
}

TEST_F(HttpClientTest, TlsRejectsAnUntrustedCertificate) {
  server.onHttp("GET", "/ok", [](const FakeRequest&) { return FakeReply::text(200, "ok"); });
  fakes::TlsTestProxy proxy(fakes::TestCertificate::selfSigned({"localhost"}, {"127.0.0.1"}), server.port());
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(proxy.port()) + "/ok";
  EXPECT_EQ(run(test::errorCodeOf(client.send(request))), Code::tlsFailed);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace parlix::platform
