// The connection to Tympan: shared readiness, generations, back-off after an
// invalidation, forced-rebuild spacing, and release when idle.
#include <thread>

#include <gtest/gtest.h>

#include "Shared/Foundation/SharedError.h"
#include "Shared/Protocols/ConnectionErrors.h"
#include "tests/Nexilo/NexiloTestSupport.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;

awaitable<void> readyIgnoringErrors(ASRConnection& connection, double timeout, std::atomic<int>& failures) {
  try {
    co_await connection.ensureReady(timeout);
  } catch (...) {
    failures.fetch_add(1);
  }
}

TEST_F(NexiloTest, ConcurrentReadinessWaitersShareOneStatusRequest) {
  makeConnectedNexilo();
  ASSERT_TRUE(eventually([&] { return tympan().statusCalls() >= 1; }));  // the start-up probe
  const int before = tympan().statusCalls();
  tympan().setStatusDelay(100ms);  // all ten arrive while the one request is out
  std::atomic<int> failures{0};
  asio::io_context io;
  for (int i = 0; i < 10; ++i) {
    asio::co_spawn(io, readyIgnoringErrors(nexilo->asrConnection(), 1.0, failures), asio::detached);
  }
  io.run();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(tympan().statusCalls(), before + 1);
  runSync(io, nexilo->asrConnection().ensureReady(1.0));  // a fresh check after the last ended
  EXPECT_EQ(tympan().statusCalls(), before + 2);
}

TEST_F(NexiloTest, SilentTympanFailsEveryWaiterOfTheSharedCheckAtItsBound) {
  tympan().setAnswerStatus(false);
  makeConnectedNexilo();
  std::atomic<int> failures{0};
  asio::io_context io;
  const auto began = std::chrono::steady_clock::now();
  asio::co_spawn(io, readyIgnoringErrors(nexilo->asrConnection(), 0.3, failures), asio::detached);
  // Joins the running check and its 0.3 s bound.
  asio::co_spawn(io, readyIgnoringErrors(nexilo->asrConnection(), 5.0, failures), asio::detached);
  io.run();
  EXPECT_EQ(failures.load(), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

TEST_F(NexiloTest, InvalidationForgetsTheEndpointAndBacksOffBeforeReconnectingByName) {
  makeConnectedNexilo();
  ASSERT_FALSE(start("s-inval").error);
  auto& connection = nexilo->asrConnection();
  const auto before = connection.snapshot();
  EXPECT_EQ(before.source, "endpoint");
  EXPECT_TRUE(before.hasEndpoint);

  host->kill();
  ASSERT_TRUE(eventually([&] { return connection.snapshot().invalidationCount == 1; }));
  const auto after = connection.snapshot();
  EXPECT_EQ(after.state, ASRConnectionLifecycleState::backingOff);
  EXPECT_FALSE(after.hasConnection);
  EXPECT_FALSE(after.hasEndpoint);
  connection.ensureConnection(false);  // within the back-off: nothing happens
  EXPECT_EQ(connection.snapshot().generation, after.generation);

  std::this_thread::sleep_for(300ms);
  connection.ensureConnection(false);
  const auto rebuilt = connection.snapshot();
  EXPECT_EQ(rebuilt.generation, after.generation + 1);
  EXPECT_EQ(rebuilt.source, "machServiceName");
  EXPECT_EQ(rebuilt.state, ASRConnectionLifecycleState::ready);
}

TEST_F(NexiloTest, ForcedRebuildsAreSpacedByTheBackoff) {
  makeConnectedNexilo();
  auto& connection = nexilo->asrConnection();
  std::this_thread::sleep_for(300ms);
  const auto g0 = connection.snapshot().generation;
  connection.rebuild(true, "test");
  std::this_thread::sleep_for(100ms);
  connection.rebuild(true, "test");
  EXPECT_EQ(connection.snapshot().generation, g0 + 1);
  std::this_thread::sleep_for(300ms);
  connection.rebuild(true, "test");
  EXPECT_EQ(connection.snapshot().generation, g0 + 2);
}

TEST_F(NexiloTest, ChunkDuringTheBackoffIsSentOnceTheConnectionIsBack) {
  makeConnectedNexilo();
  ASSERT_FALSE(start("s-backoff").error);
  // Tympan dies and a new one answers by service name.
  host->kill();
  auto replacement = std::make_unique<FakeTympanHost>(pool.executor());
  ASSERT_TRUE(eventually([&] { return nexilo->asrConnection().snapshot().invalidationCount == 1; }));
  const auto reply = push("s-backoff", "late", true, 800);
  ASSERT_TRUE(reply.answered);
  EXPECT_FALSE(reply.error) << reply.error->localizedDescription;
  EXPECT_EQ(resultTexts(reply), std::vector<std::string>{"late"});
  EXPECT_EQ(replacement->tympan().recognizeCalls().size(), 1u);
  EXPECT_EQ(nexilo->asrConnection().snapshot().source, "machServiceName");
  host = std::move(replacement);
}

TEST_F(NexiloTest, ReleaseDropsConnectionAndEndpoint) {
  makeConnectedNexilo();
  auto& connection = nexilo->asrConnection();
  connection.release("session_cleanup");
  const auto s = connection.snapshot();
  EXPECT_FALSE(s.hasConnection);
  EXPECT_FALSE(s.hasEndpoint);
  EXPECT_EQ(s.source, "released:session_cleanup");
  EXPECT_EQ(s.state, ASRConnectionLifecycleState::disconnected);
}

TEST(ASRConnectionErrorsTest, ClassifiesByDomainAndCode) {
  const struct {
    const char* name;
    ErrorObject error;
    bool unavailable, notFound;
  } kCases[] = {
      {"shared unavailable", SharedError::xpcServiceUnavailable("x").nsError(), true, false},
      {"connection invalid", {std::string(ConnectionErrors::kDomain), 4099, "", "", ""}, true, false},
      {"connection interrupted", {std::string(ConnectionErrors::kDomain), 4097, "", "", ""}, false, false},
      {"stream lost", SharedError::streamNotFound("s").nsError(), false, true},
      {"other domain, same code", {"Shared.SharedError", 2001, "", "", ""}, false, false},
      {"time-out", SharedError::xpcTimeout().nsError(), false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ASRConnection::isUnavailableError(c.error), c.unavailable);
    EXPECT_EQ(ASRConnection::isStreamNotFoundError(c.error), c.notFound);
  }
}

}  // namespace
}  // namespace parlix::test
