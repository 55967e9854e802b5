// Background tasks: shared results, cooperative cancellation, and calls that outlive
// their caller's cancellation.
#include "AgentRuntimeCore/AgentTask.h"

#include <gtest/gtest.h>

#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/Timeout.h"
#include "tests/Support/AsyncTestSupport.h"

namespace parlix {
namespace {

// Finishes once its token is cancelled (polling, as a body checks between steps).
awaitable<int> untilCancelled(TaskToken token, std::shared_ptr<std::atomic<bool>> finished) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!token->isCancelled()) {
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(use_awaitable);
  }
  *finished = true;
  co_return 7;
}

awaitable<int> twoWaiters(std::shared_ptr<AgentTask<int>> task) {
  const int a = co_await task->value();
  const int b = co_await task->value();
  co_return a + b;
}

TEST(AgentTaskTest, EveryWaiterGetsTheResultAndCancelReachesTheBody) {
  IoThreadPool pool(2);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto task = AgentTask<int>::spawn(pool.executor(),
                                    [finished](const TaskToken& token) { return untilCancelled(token, finished); });
  EXPECT_FALSE(task->isFinished());
  task->cancel();
  EXPECT_EQ(test::await(pool, twoWaiters(task)), 14);
  EXPECT_TRUE(*finished);
}

awaitable<int> callWithDeadline(asio::any_io_executor executor, std::shared_ptr<std::atomic<bool>> finished) {
  auto body = [finished](const TaskToken& token) { return untilCancelled(token, finished); };
  co_return co_await withTimeout(0.05, runAsTask<int>(executor, std::move(body)));
}

TEST(AgentTaskTest, ACancelledCallerTurnsIntoACancelRequestAndTheBodyStillFinishes) {
  IoThreadPool pool(2);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The deadline cancels the call; the body sees the request and ends before the call returns.
  EXPECT_THROW(test::await(pool, callWithDeadline(pool.executor(), finished)), SharedError);
  EXPECT_TRUE(*finished);
}

}  // namespace
}  // namespace parlix
