// Client counting, the idle check and the grace period before the idle exit, through a
// real listener and real client connections.
#include <thread>

#include <gtest/gtest.h>

#include "Nexilo/Service/NexiloDelegate.h"
#include "Shared/Protocols/ServiceNames.h"
#include "tests/Nexilo/NexiloTestSupport.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;

class NexiloLifecycleTest : public NexiloTest {
 protected:
  void SetUp() override {
    NexiloTest::SetUp();
    NexiloSettings settings = fastSettings();
    settings.gracePeriodSeconds = 0.2;
    settings.abandonedStreamGraceSeconds = 0.05;
    makeConnectedNexilo(settings);
    listener = platform::Listener::forService(std::string(kNexiloName));
    delegate = std::make_unique<NexiloDelegate>(nexilo);
    delegate->attach(*listener);
    listener->resume();
  }
  void TearDown() override {
    listener->invalidate();
    NexiloTest::TearDown();
  }

  // A client connection that has reached the service (the listener counted it).
  std::shared_ptr<OrchestratorProxy> connectClient() {
    auto client = std::make_shared<OrchestratorProxy>(connectToService(kNexiloName));
    auto pong = answerOf<>([&](Reply<> r) { client->pingWithReply(std::move(r)); });
    EXPECT_TRUE(pong.answered && !pong.error);
    return client;
  }
  std::int64_t clients() { return nexilo->lifecycle().activeClientConnections(); }

  std::shared_ptr<platform::Listener> listener;
  std::unique_ptr<NexiloDelegate> delegate;
};

TEST_F(NexiloLifecycleTest, LastClientLeavingReleasesTympanAndExitsAfterTheGracePeriod) {
  auto a = connectClient();
  auto b = connectClient();
  EXPECT_EQ(clients(), 2);
  a->connection()->invalidate();
  ASSERT_TRUE(eventually([&] { return clients() == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(exits.load(), 0);
  EXPECT_TRUE(nexilo->asrConnection().snapshot().hasConnection);

  b->connection()->invalidate();
  ASSERT_TRUE(eventually([&] { return exits.load() == 1; }));
  EXPECT_EQ(clients(), 0);
  EXPECT_EQ(nexilo->asrConnection().snapshot().source, "released:no_clients_no_sessions");
}

TEST_F(NexiloLifecycleTest, AStreamRecordKeepsTheProcessUntilItIsStopped) {
  auto client = connectClient();
  ASSERT_FALSE(start("s-keep").error);
  client->connection()->invalidate();
  ASSERT_TRUE(eventually([&] { return clients() == 0; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(exits.load(), 0);

  const auto stopped = answerOf<>([&](Reply<> r) { nexilo->stopStream("s-keep", std::move(r)); });
  ASSERT_TRUE(stopped.answered);
  ASSERT_TRUE(eventually([&] { return exits.load() == 1; }));
  EXPECT_EQ(nexilo->asrConnection().snapshot().source, "released:session_cleanup");
}

TEST_F(NexiloLifecycleTest, AClientArrivingDuringTheGracePeriodCancelsTheExit) {
  auto first = connectClient();
  first->connection()->invalidate();
  ASSERT_TRUE(eventually([&] { return nexilo->lifecycle().isGracePeriodArmed(); }));
  auto second = connectClient();
  EXPECT_FALSE(nexilo->lifecycle().isGracePeriodArmed());
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(exits.load(), 0);
  EXPECT_EQ(clients(), 1);
}

// A client that goes away without stopping its stream must not keep Nexilo, or the
// Tympan session behind it, alive: the stream is stopped once the short grace for a
// reconnect is over. One that another connection went on with stays.
TEST_F(NexiloLifecycleTest, StreamsLeftByAClientThatWentAwayAreStoppedUnlessAnotherConnectionTookThemOver) {
  auto leaving = connectClient();
  auto staying = connectClient();
  for (const char* id : {"s-left", "s-taken"}) {
    const std::string request = startRequest(id, {{"selected_engines", {"deepgram"}}});
    ASSERT_FALSE(answerOf<>([&](Reply<> r) { leaving->startStream(dataFrom(request), std::move(r)); }).error);
  }
  const auto pushed = answerOf<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
    staying->pushAudioRaw("s-taken", dataFrom("x"), false, -1, std::move(r));
  });
  ASSERT_FALSE(pushed.error);

  leaving->connection()->invalidate();
  ASSERT_TRUE(eventually([&] { return !nexilo->sessions().contains("s-left"); }));
  EXPECT_TRUE(nexilo->sessions().contains("s-taken"));
  EXPECT_EQ(tympan().cancelledStreams(), std::vector<std::string>{"s-left"});
}

TEST_F(NexiloLifecycleTest, ExtraDisconnectsNeverDriveTheCountBelowZero) {
  nexilo->clientDisconnected("invalidation");
  nexilo->clientDisconnected("invalidation");
  EXPECT_EQ(clients(), 0);
  auto client = connectClient();
  EXPECT_EQ(clients(), 1);
}

}  // namespace
}  // namespace parlix::test
