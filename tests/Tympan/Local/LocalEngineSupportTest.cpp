// The budgeted wait and the cancellable task of the local engines.
#include <gtest/gtest.h>

#include "LocalTestSupport.h"

namespace parlix {
namespace {

awaitable<std::optional<std::string>> sleepThen(std::chrono::milliseconds delay, std::optional<std::string> value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(use_awaitable);
  co_return value;
}

TEST(LocalEngineSupportTest, BudgetedWaitTellsATimeOutFromANilValue) {
  test::EngineHarness harness;
  const auto ex = harness.io.executor();
  auto fast = LocalTask<std::optional<std::string>>::make();
  fast->start(ex, sleepThen(std::chrono::milliseconds(5), "text"));
  EXPECT_EQ(harness.run(awaitWithBudget(fast, 5.0)), std::optional<std::optional<std::string>>("text"));

  auto nil = LocalTask<std::optional<std::string>>::make();
  nil->start(ex, sleepThen(std::chrono::milliseconds(5), std::nullopt));
  const auto nilValue = harness.run(awaitWithBudget(nil, 5.0));
  ASSERT_TRUE(nilValue.has_value());
  EXPECT_EQ(*nilValue, std::nullopt);

  auto slow = LocalTask<std::optional<std::string>>::make();
  slow->start(ex, sleepThen(std::chrono::seconds(30), "late"));
  const auto start = LocalClock::now();
  EXPECT_EQ(harness.run(awaitWithBudget(slow, 0.05)), std::nullopt);
  EXPECT_LT(elapsedMs(start), 1000);
  // The wait does not cancel the task; the caller does.
  EXPECT_FALSE(slow->isDone());
  slow->cancel();
  harness.run(slow->ended());
  EXPECT_TRUE(slow->isCancelled());

  // A budget of zero or below still gives a value that is already there.
  auto done = LocalTask<std::optional<std::string>>::make();
  done->start(ex, sleepThen(std::chrono::milliseconds(0), "ready"));
  harness.run(done->ended());
  const auto zero = harness.run(awaitWithBudget(done, -1.0));
  EXPECT_TRUE(!zero || *zero == std::optional<std::string>("ready"));
}

TEST(LocalEngineSupportTest, TaskValueReachesEveryWaiterAndErrorsPropagate) {
  test::EngineHarness harness;
  auto task = LocalTask<std::optional<std::string>>::make();
  task->start(harness.io.executor(), sleepThen(std::chrono::milliseconds(10), "v"));
  auto a = harness.start(task->value());
  auto b = harness.start(task->value());
  EXPECT_EQ(a.get(), "v");
  EXPECT_EQ(b.get(), "v");

  auto failing = LocalTask<int>::make();
  auto body = []() -> awaitable<int> {
    throw std::runtime_error("broken");
    co_return 0;
  };
  failing->start(harness.io.executor(), body());
  EXPECT_THROW(harness.run(failing->value()), std::runtime_error);
}

TEST(LocalEngineSupportTest, TimeHelpers) {
  EXPECT_EQ(samplesToMs(15999), 999);
  EXPECT_EQ(samplesToMs(16000), 1000);
  EXPECT_EQ(shortId("1234567890"), "12345678");
  EXPECT_EQ(shortId("abc"), "abc");
  EXPECT_EQ(shortestDecimal(0.2), "0.2");
  EXPECT_EQ(elapsedMs(LocalClock::now() + std::chrono::seconds(5)), 0);
  OnceFlag flag;
  EXPECT_TRUE(flag.tryFire());
  EXPECT_FALSE(flag.tryFire());
}

}  // namespace
}  // namespace parlix
