// Stream records: the cap with eviction of the stalest, and the stale selection.
#include <gtest/gtest.h>

#include "Nexilo/Service/StreamLanes.h"
#include "Nexilo/Service/StreamTable.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

SessionInfo recordAt(SessionInfo::Clock::time_point at) {
  SessionInfo info;
  info.createdAt = info.lastActivityAt = at;
  return info;
}

TEST(StreamTableTest, FullTableEvictsTheRecordWithTheOldestAudio) {
  const auto t0 = SessionInfo::Clock::now();
  StreamTable table(3);
  table.insert("a", recordAt(t0));
  table.insert("b", recordAt(t0 + 1s));
  table.insert("c", recordAt(t0 + 2s));
  table.touch("a", t0 + 3s);
  EXPECT_EQ(table.insert("c", recordAt(t0 + 4s)), std::nullopt);  // a replacement never evicts
  EXPECT_EQ(table.insert("d", recordAt(t0 + 5s)), "b");
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.contains("b"));
}

TEST(StreamTableTest, StaleMeansStrictlyLongerThanTheTimeout) {
  const auto t0 = SessionInfo::Clock::now();
  StreamTable table(5);
  table.insert("edge", recordAt(t0));
  table.insert("old", recordAt(t0 - 1s));
  table.insert("new", recordAt(t0 + 10s));
  EXPECT_EQ(table.staleIds(t0 + 300s, 300), std::vector<std::string>{"old"});
}

// A chunk given up while still queued must not hand the lane on while an earlier chunk
// still holds it.
TEST(StreamLanesTest, TurnGivenUpWhileWaitingLeavesTheHolderInPlace) {
  StreamLanes lanes;
  auto first = std::make_optional(lanes.reserve("s"));
  auto second = std::make_optional(lanes.reserve("s"));
  auto third = lanes.reserve("s");
  asio::io_context io;
  bool thirdRan = false;
  asio::co_spawn(io, [&]() -> awaitable<void> {
    co_await third.wait();
    thirdRan = true;
  }, asio::detached);
  second.reset();
  io.poll();
  io.restart();
  EXPECT_FALSE(thirdRan);
  first.reset();
  io.run_for(100ms);
  EXPECT_TRUE(thirdRan);
}

}  // namespace
}  // namespace parlix
