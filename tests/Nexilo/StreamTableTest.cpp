// Stream records: the cap that spares live streams, and the stale selection.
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

// A live dictation is never taken from its client to make room for another.
TEST(StreamTableTest, AFullTableMakesRoomOnlyWithAFinishedOrSilentStream) {
  const auto now = SessionInfo::Clock::now();
  StreamTable table(3);
  table.insert("a", recordAt(now - 5s), 30);
  table.insert("b", recordAt(now - 1s), 30);
  table.insert("c", recordAt(now - 2s), 30);

  const auto refused = table.insert("d", recordAt(now), 30);
  EXPECT_FALSE(refused.stored);
  EXPECT_FALSE(table.contains("d"));
  EXPECT_EQ(table.size(), 3u);
  EXPECT_TRUE(table.insert("c", recordAt(now), 30).stored);  // a replacement needs no room

  table.markFinished("b");  // finished: taken before older live ones
  auto outcome = table.insert("d", recordAt(now), 30);
  EXPECT_TRUE(outcome.stored);
  EXPECT_EQ(outcome.evicted, "b");

  table.touch("a", now - 31s);  // silent for longer than the limit
  outcome = table.insert("e", recordAt(now), 30);
  EXPECT_EQ(outcome.evicted, "a");
  EXPECT_EQ(table.size(), 3u);
}

TEST(StreamTableTest, StaleMeansStrictlyLongerThanTheTimeout) {
  const auto t0 = SessionInfo::Clock::now();
  StreamTable table(5);
  table.insert("edge", recordAt(t0), 30);
  table.insert("old", recordAt(t0 - 1s), 30);
  table.insert("new", recordAt(t0 + 10s), 30);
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
