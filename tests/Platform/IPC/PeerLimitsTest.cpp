// A listener's peers are bounded: unfinished messages have a deadline, connections and
// receive buffers have caps, running out of descriptors makes the accept loop wait, and
// invalidate() returns only once the link's thread is done.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/ServiceLauncher.h"
#include "Platform/IPC/ServiceLocation.h"
#include "tests/Platform/IPC/IpcTestSupport.h"
#include "tests/Platform/IPC/TestHandler.h"
#include "tests/Support/TestSupport.h"

namespace parlix::platform {
namespace {

using namespace std::chrono_literals;

class PeerLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = test::uniqueServiceName("limits");
    handler = std::make_shared<test::TestHandler>();
  }
  void TearDown() override {
    if (listener) {
      listener->invalidate();
      listener->invalidateConnections();
    }
  }

  void listen(PeerLimits limits = {}, Connection::Options options = {}) {
    listener = Listener::forService(name, PeerPolicy::forNamedService(), options);
    listener->setExportedObject(handler);
    listener->setLimits(limits);
    listener->setAcceptHandler([this](const std::shared_ptr<Connection>& c) {
      ++accepted;
      c->setInvalidationHandler([this] { ++ended; });
      return true;
    });
    listener->setRefusalHandler([this](const PeerInfo&, const std::string& reason) {
      std::lock_guard lock(mutex);
      refusals.push_back(reason);
    });
    listener->resume();
  }

  UniqueFd rawClient() {
    int error = 0;
    UniqueFd fd = ServiceLauncher::tryConnect(ServiceLocation::socketPath(name), error);
    EXPECT_TRUE(fd) << std::strerror(error);
    return fd;
  }

  // The start of a frame whose body is `declared` bytes, with `sent` of them.
  static std::vector<std::uint8_t> unfinishedFrame(std::uint32_t declared, std::size_t sent) {
    std::vector<std::uint8_t> bytes(4 + sent, 0);
    std::memcpy(bytes.data(), &declared, 4);  // little-endian on this machine
    if (sent > 0) bytes[4] = 1;               // a call
    return bytes;
  }

  // Whether the service closed `fd` within five seconds (a read that ends the stream).
  static bool closedByService(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }

  std::vector<std::string> refusalList() {
    std::lock_guard lock(mutex);
    return refusals;
  }

  std::string name;
  std::shared_ptr<test::TestHandler> handler;
  std::shared_ptr<Listener> listener;
  std::atomic<int> accepted{0};
  std::atomic<int> ended{0};
  std::mutex mutex;
  std::vector<std::string> refusals;
};

TEST_F(PeerLimitsTest, AnUnfinishedMessageLosesItsLinkAtTheDeadline) {
  Connection::Options options;
  options.partialFrameTimeout = 200ms;
  listen({}, options);
  auto stalled = rawClient();
  const auto bytes = unfinishedFrame(100, 10);
  ASSERT_EQ(::send(stalled.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(closedByService(stalled.get()));
  EXPECT_TRUE(parlix::test::eventually([&] { return ended == 1 && listener->connectionCount() == 0; }));

  // A peer that sends whole messages is not hurried, however long it stays.
  auto connection = Connection::toService(test::testService(name));
  EXPECT_GT(test::pidOf(*connection), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(test::pidOf(*connection), 0);
  connection->invalidate();
}

TEST_F(PeerLimitsTest, ConnectionsPastTheCapAreRefusedUntilASlotFrees) {
  listen(PeerLimits{.maxConnections = 2});
  auto first = rawClient();
  auto second = rawClient();
  ASSERT_TRUE(parlix::test::eventually([&] { return accepted == 2; }));
  auto third = rawClient();
  EXPECT_TRUE(closedByService(third.get()));
  const auto refused = refusalList();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], "already 2 connections");

  first.reset();
  ASSERT_TRUE(parlix::test::eventually([&] { return listener->connectionCount() == 1; }));
  auto connection = Connection::toService(test::testService(name));
  EXPECT_GT(test::pidOf(*connection), 0);
  EXPECT_EQ(accepted, 3);
  connection->invalidate();
}

TEST_F(PeerLimitsTest, PeersThatHoldTooMuchUnfinishedDataLoseTheirLinks) {
  listen(PeerLimits{.maxConnections = 8, .maxBufferedBytes = 1 << 20});
  auto greedy = rawClient();
  const auto bytes = unfinishedFrame(4 << 20, 2 << 20);
  std::thread writer([&] { (void)::send(greedy.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
  EXPECT_TRUE(parlix::test::eventually([&] { return ended == 1; }));
  ::shutdown(greedy.get(), SHUT_RDWR);
  writer.join();
  EXPECT_TRUE(parlix::test::eventually([&] { return listener->connectionCount() == 0; }));

  // What it held was given back: the next peer's large message fits again.
  auto connection = Connection::toService(test::testService(name));
  const auto echoed = test::callAndWait(*connection, "echo", {Bytes(512 << 10, 7)});
  ASSERT_FALSE(echoed.error);
  EXPECT_EQ(std::get<Bytes>(echoed.values.at(0)).size(), 512u << 10);
  connection->invalidate();
}

TEST_F(PeerLimitsTest, OutOfDescriptorsTheAcceptLoopWaitsAndTakesThePeerLater) {
  listen();
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit low = original;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Take every descriptor but one; the client's socket takes the last, so the service
  // finds none for the connection it accepts.
  std::vector<UniqueFd> filler;
  while (true) {
    UniqueFd fd(::dup(0));
    if (!fd) break;
    filler.push_back(std::move(fd));
  }
  ASSERT_FALSE(filler.empty());
  filler.pop_back();
  int error = 0;
  UniqueFd client = ServiceLauncher::tryConnect(ServiceLocation::socketPath(name), error);
  ASSERT_TRUE(client) << std::strerror(error);
  const bool waited = parlix::test::eventually([&] { return !refusalList().empty(); });
  filler.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(waited);
  EXPECT_NE(refusalList()[0].find("Too many open files; retrying in"), std::string::npos) << refusalList()[0];
  EXPECT_TRUE(parlix::test::eventually([&] { return accepted == 1; }));
}

TEST_F(PeerLimitsTest, InvalidateReturnsOnlyOnceThePendingCallsHaveFailed) {
  listen();
  auto connection = Connection::toService(test::testService(name));
  ASSERT_GT(test::pidOf(*connection), 0);
  std::atomic<bool> failed{false};
  connection->call(test::method("sleep"), {std::int64_t{5000}}, [&](CallResult r) {
    // Slow on purpose: invalidate() must wait for this to finish.
    std::this_thread::sleep_for(50ms);
    failed = r.error.has_value();
  });
  connection->invalidate();
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace parlix::platform
