// Connections and listeners in one process over real Unix sockets: replies matched to
// their calls exactly once, one-way order, invalidation, the size cap, peer checks and
// anonymous endpoints.
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/ServiceLocation.h"
#include "tests/Platform/IPC/IpcTestSupport.h"
#include "tests/Platform/IPC/TestHandler.h"
#include "tests/Support/TestSupport.h"

namespace parlix::platform {
namespace {

using test::callAndWait;
using namespace std::chrono_literals;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = test::uniqueServiceName("conn");
    handler = std::make_shared<test::TestHandler>();
  }

  std::shared_ptr<Listener> listen(PeerPolicy policy = PeerPolicy::forNamedService(), Connection::Options options = {}) {
    auto l = Listener::forService(name, std::move(policy), options);
    l->setExportedObject(handler);
    l->setAcceptHandler([this](const std::shared_ptr<Connection>& c) {
      ++accepted;
      c->setInvalidationHandler([this] { ++serverInvalidations; });
      return true;
    });
    l->setRefusalHandler([this](const PeerInfo& peer, const std::string& reason) {
      std::lock_guard lock(mutex);
      refusals.push_back(reason);
      refusedUid = peer.uid;
    });
    l->resume();
    listeners.push_back(l);
    return l;
  }

  std::shared_ptr<Connection> connect(Connection::Options options = {}) {
    // The listener runs already: no launch happens.
    return Connection::toService(test::testService(name), options);
  }

  void TearDown() override {
    for (auto& l : listeners) l->invalidate();
  }

  std::string name;
  std::shared_ptr<test::TestHandler> handler;
  std::vector<std::shared_ptr<Listener>> listeners;
  std::atomic<int> accepted{0};
  std::atomic<int> serverInvalidations{0};
  std::mutex mutex;
  std::vector<std::string> refusals;
  uid_t refusedUid = 0;
};

TEST_F(ConnectionTest, ConcurrentCallsEachGetTheirOwnReplyOnce) {
  listen();
  auto connection = connect();
  constexpr int kThreads = 4, kCalls = 100;
  std::atomic<int> delivered{0}, mismatched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        Bytes payload(100 + i, static_cast<std::uint8_t>(t));
        payload[0] = static_cast<std::uint8_t>(i);
        connection->call(test::method("echo"), {payload}, [&, payload](CallResult r) {
          ++delivered;
          if (r.error || std::get<Bytes>(r.values.at(0)) != payload) ++mismatched;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(parlix::test::eventually([&] { return delivered == kThreads * kCalls; }));
  // Nothing arrives twice: a later call's reply comes after every earlier one.
  EXPECT_GT(test::pidOf(*connection), 0);
  EXPECT_EQ(delivered, kThreads * kCalls);
  EXPECT_EQ(mismatched, 0);
  EXPECT_EQ(accepted, 1);
}

// Messages larger than the socket takes at once are written in parts (the rest by the
// helper thread) while other calls queue behind them, on both sides; replies that carry
// an endpoint keep their handle through all of it.
TEST_F(ConnectionTest, LargeMessagesWrittenInPartsKeepTheirOrderAndHandles) {
  auto anonymous = Listener::anonymous();
  anonymous->setExportedObject(handler);
  anonymous->resume();
  handler->endpoint = anonymous->endpoint();
  listen();
  auto connection = connect();
  constexpr int kThreads = 3, kCalls = 6;
  std::atomic<int> delivered{0}, bad{0};
  std::mutex endpointsMutex;
  std::vector<Endpoint> endpoints;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        Bytes payload(512 * 1024 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(t * kCalls + i));
        connection->call(test::method("echo"), {payload}, [&, payload](CallResult r) {
          if (r.error || std::get<Bytes>(r.values.at(0)) != payload) ++bad;
          ++delivered;
        });
        connection->call(test::method("endpoint"), {}, [&](CallResult r) {
          if (r.error || !std::get<Endpoint>(r.values.at(0)).isValid()) {
            ++bad;
          } else {
            std::lock_guard lock(endpointsMutex);
            endpoints.push_back(std::get<Endpoint>(r.values.at(0)));
          }
          ++delivered;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(parlix::test::eventually([&] { return delivered == 2 * kThreads * kCalls; }));
  EXPECT_EQ(bad, 0);
  std::lock_guard lock(endpointsMutex);
  ASSERT_FALSE(endpoints.empty());
  auto through = Connection::toEndpoint(endpoints.back());
  auto r = callAndWait(*through, "whoami");
  ASSERT_FALSE(r.error) << r.error->failureReason;
  EXPECT_EQ(std::get<std::int32_t>(r.values.at(0)), ::getpid());
  through->invalidate();
  anonymous->invalidate();
}

TEST_F(ConnectionTest, TheFirstAnswerWinsAndADroppedReplyAnswersItself) {
  listen();
  auto connection = connect();
  std::atomic<int> answers{0};
  CallResult first;
  connection->call(test::method("replyTwice"), {}, [&](CallResult r) {
    if (++answers == 1) first = std::move(r);
  });
  test::pidOf(*connection);  // everything the service sent for replyTwice came before this
  EXPECT_EQ(answers, 1);
  ASSERT_FALSE(first.error);
  EXPECT_EQ(std::get<std::int64_t>(first.values.at(0)), 1);

  auto dropped = callAndWait(*connection, "drop");
  ASSERT_TRUE(dropped.error);
  EXPECT_TRUE(dropped.fromPeer);
  EXPECT_EQ(dropped.error->code, IpcError::kReplyDropped);
}

TEST_F(ConnectionTest, AReplyOfTheWrongShapeFailsWithReplyInvalid) {
  listen();
  auto connection = connect();
  auto r = callAndWait(*connection, "badReply");
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.fromPeer);
  EXPECT_EQ(r.error->domain, IpcError::kConnectionDomain);
  EXPECT_EQ(r.error->code, IpcError::kReplyInvalid);
  EXPECT_NE(r.error->failureReason.find("must be a 64-bit integer, got a string"), std::string::npos);
}

TEST_F(ConnectionTest, OneWayMessagesArriveInOrder) {
  listen();
  auto connection = connect();
  std::vector<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    sent.push_back("note " + std::to_string(i));
    connection->send(test::method("note"), {sent.back()});
  }
  auto r = callAndWait(*connection, "notes");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(std::get<std::vector<std::string>>(r.values.at(0)), sent);
}

TEST_F(ConnectionTest, InvalidateFailsPendingCallsAndRunsItsHandlerOnce) {
  listen();
  auto connection = connect();
  std::atomic<int> invalidations{0}, interruptions{0};
  connection->setInvalidationHandler([&] { ++invalidations; });
  connection->setInterruptionHandler([&] { ++interruptions; });
  ASSERT_GT(test::pidOf(*connection), 0);

  auto pending = std::make_shared<std::promise<CallResult>>();
  connection->call(test::method("sleep"), {std::int64_t{2000}}, [pending](CallResult r) { pending->set_value(r); });
  connection->invalidate();
  auto future = pending->get_future();
  ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
  const auto r = future.get();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->domain, IpcError::kConnectionDomain);
  EXPECT_EQ(r.error->code, IpcError::kInvalid);

  EXPECT_TRUE(parlix::test::eventually([&] { return invalidations == 1; }));
  // Calls after the end fail at once, on the caller's thread; nothing runs twice.
  bool failedInline = false;
  connection->call(test::method("pid"), {}, [&](CallResult r2) { failedInline = r2.error && r2.error->code == IpcError::kInvalid; });
  EXPECT_TRUE(failedInline);
  connection->invalidate();
  EXPECT_TRUE(connection->isInvalidated());
  EXPECT_TRUE(parlix::test::eventually([&] { return serverInvalidations == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(invalidations, 1);
  EXPECT_EQ(interruptions, 0);
  EXPECT_EQ(serverInvalidations, 1);
}

TEST_F(ConnectionTest, MessagesOverTheSizeCapFailClearly) {
  Connection::Options small;
  small.maxFrameBytes = 1 << 20;
  listen(PeerPolicy::forNamedService(), small);
  auto connection = connect(small);
  // Refused before sending: the connection stays usable.
  auto tooBig = callAndWait(*connection, "echo", {Bytes(2 << 20, 1)});
  ASSERT_TRUE(tooBig.error);
  EXPECT_EQ(tooBig.error->code, IpcError::kMessageTooLarge);
  EXPECT_GT(test::pidOf(*connection), 0);

  // A sender with a larger limit: the receiver ends the link instead of buffering it.
  std::atomic<int> interruptions{0};
  auto lax = connect();
  lax->setInterruptionHandler([&] { ++interruptions; });
  auto r = callAndWait(*lax, "echo", {Bytes(2 << 20, 1)});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, IpcError::kInvalid);
  EXPECT_TRUE(parlix::test::eventually([&] { return interruptions == 1; }));
}

TEST_F(ConnectionTest, PeersOutsideTheTrustedFoldersAreRefused) {
  PeerPolicy strict = PeerPolicy::forNamedService();
  strict.trustedFolders = {"/nonexistent/install"};
  listen(strict);
  auto connection = connect();
  auto r = callAndWait(*connection, "pid");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, IpcError::kInvalid);
  std::lock_guard lock(mutex);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("outside the install folder"), std::string::npos);
  EXPECT_EQ(accepted, 0);
  EXPECT_TRUE(handler->calls.empty());
}

TEST_F(ConnectionTest, AnEndpointConnectsManyTimesAndFailsOnceItsListenerIsGone) {
  auto anonymous = Listener::anonymous();
  anonymous->setExportedObject(handler);
  anonymous->resume();
  const Endpoint endpoint = anonymous->endpoint();
  for (int i = 0; i < 3; ++i) {
    auto c = Connection::toEndpoint(endpoint);
    auto r = callAndWait(*c, "whoami");
    ASSERT_FALSE(r.error) << r.error->failureReason;
    EXPECT_EQ(std::get<std::int32_t>(r.values.at(0)), ::getpid());
    c->invalidate();
  }
  anonymous->invalidate();
  std::atomic<int> invalidations{0};
  auto late = Connection::toEndpoint(endpoint);
  late->setInvalidationHandler([&] { ++invalidations; });
  EXPECT_TRUE(parlix::test::eventually([&] {
    auto r = callAndWait(*late, "pid");
    return r.error && r.error->code == IpcError::kInvalid;
  }));
  EXPECT_TRUE(parlix::test::eventually([&] { return invalidations == 1; }));
}

TEST_F(ConnectionTest, ASecondListenerForTheSameNameIsRefusedAndAStaleSocketIsReplaced) {
  auto first = listen();
  EXPECT_THROW(Listener::forService(name), IpcFailure);
  first->invalidate();
  EXPECT_FALSE(std::filesystem::exists(ServiceLocation::socketPath(name)));
  listeners.clear();
  listen();
  auto connection = connect();
  EXPECT_GT(test::pidOf(*connection), 0);
}

}  // namespace
}  // namespace parlix::platform
