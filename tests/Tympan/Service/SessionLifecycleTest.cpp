// The per-stream start-up state: transitions, waiters with their time-out, the start-up
// audio buffer's age and size limits, and the first configuration staying in force.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Tympan/Service/CoordinatorReadyState.h"
#include "Tympan/Service/SessionLifecycle.h"
#include "tests/Tympan/Service/ServiceTestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using State = SessionLifecycle::State;
using test::await;

struct Fixture {
  IoThreadPool pool{2};
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::shared_ptr<SessionLifecycle> lifecycle =
      SessionLifecycle::make(pool.executor(), 200ms, [this] { return now; });

  State state() { return await(pool, lifecycle->state()); }
  bool begin(bool force) { return await(pool, lifecycle->beginStarting(force)); }
  bool buffer(std::size_t bytes, int64_t rate = 16000) {
    return await(pool, lifecycle->bufferAudio(std::vector<uint8_t>(bytes, 1), rate));
  }
  std::vector<std::size_t> readySizes() {
    std::vector<std::size_t> sizes;
    for (const auto& chunk : await(pool, lifecycle->markReady())) sizes.push_back(chunk.data.size());
    return sizes;
  }
};

TEST(SessionLifecycleTest, TransitionsFollowTheStartRules) {
  Fixture f;
  EXPECT_FALSE(f.buffer(10));  // not starting: nothing is buffered
  EXPECT_TRUE(f.begin(false));
  EXPECT_FALSE(f.begin(true));  // already starting, whatever the force
  ASSERT_TRUE(f.buffer(10));
  EXPECT_EQ(f.readySizes(), std::vector<std::size_t>{10});
  EXPECT_TRUE(f.readySizes().empty());  // a second markReady hands nothing back
  EXPECT_EQ(f.state(), State::ready);

  EXPECT_FALSE(f.begin(false));
  EXPECT_TRUE(f.begin(true));
  EXPECT_EQ(f.state(), State::starting);
  await(f.pool, f.lifecycle->markFailed());
  EXPECT_EQ(f.state(), State::failed);
  await(f.pool, f.lifecycle->markFailed());  // only from starting
  EXPECT_EQ(f.state(), State::failed);
}

TEST(SessionLifecycleTest, BufferKeepsTheNewestFiveSecondsAndOneMebibyte) {
  Fixture age;
  age.begin(false);
  ASSERT_TRUE(age.buffer(100));
  age.now += 4s;
  ASSERT_TRUE(age.buffer(200));
  age.now += 2s;  // the first chunk is 6 s old now, the second 2 s
  ASSERT_TRUE(age.buffer(300));
  EXPECT_EQ(age.readySizes(), (std::vector<std::size_t>{200, 300}));

  Fixture size;
  size.begin(false);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(size.buffer(400'000));  // the third evicts the first
  EXPECT_EQ(size.readySizes(), (std::vector<std::size_t>{400'000, 400'000}));

  Fixture huge;
  huge.begin(false);
  EXPECT_FALSE(huge.buffer(SessionLifecycle::maxBufferBytes + 1));
  EXPECT_TRUE(huge.buffer(SessionLifecycle::maxBufferBytes));
}

TEST(SessionLifecycleTest, AWaitForReadyThatNothingEndsFailsTheStartAfterItsTimeOut) {
  test::LogCapture::install();
  Fixture f;
  f.begin(false);
  auto first = asio::co_spawn(f.pool.executor(), f.lifecycle->waitForReady(), asio::use_future);
  auto second = asio::co_spawn(f.pool.executor(), f.lifecycle->waitForReady(), asio::use_future);
  first.get();
  second.get();
  EXPECT_EQ(f.state(), State::failed);
  EXPECT_EQ(test::LogCapture::count("waitForReady 超时"), 1u);
  await(f.pool, f.lifecycle->waitForReady());  // returns at once now

  // A start that ends in time wakes its waiter before the time-out.
  Fixture g;
  g.begin(false);
  auto waiter = asio::co_spawn(g.pool.executor(), g.lifecycle->waitForReady(), asio::use_future);
  g.readySizes();
  EXPECT_EQ(waiter.wait_for(150ms), std::future_status::ready);
  EXPECT_EQ(g.state(), State::ready);
}

TEST(SessionLifecycleTest, TheFirstConfigurationStaysInForce) {
  test::LogCapture::install();
  Fixture f;
  SessionControlPlaneConfig first;
  first.requestedEngines = std::vector<EngineType>{EngineType::deepgram};
  SessionControlPlaneConfig second;
  second.requestedEngines = std::vector<EngineType>{EngineType::soniox};
  EXPECT_EQ(await(f.pool, f.lifecycle->installSessionConfig(first)).requestedEngines, first.requestedEngines);
  EXPECT_EQ(await(f.pool, f.lifecycle->installSessionConfig(second)).requestedEngines, first.requestedEngines);
  EXPECT_EQ(test::LogCapture::count("keeping first session truth"), 1u);
}

TEST(CoordinatorReadyStateTest, WaitersResumeOnReadyAndGiveUpAfterTheirLimit) {
  IoThreadPool pool(2);
  CoordinatorReadyState state;
  EXPECT_FALSE(await(pool, state.waitUntilReady(50ms)));
  auto waiter = asio::co_spawn(pool.executor(), state.waitUntilReady(5s), asio::use_future);
  state.markReady();
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(await(pool, state.waitUntilReady(0ms)));
}

}  // namespace
}  // namespace parlix
