// The async idiom: SerialQueue, OnceBox, offload and the time-out functions.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/Offload.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/Timeout.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::runSync;

awaitable<void> sleepFor(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(use_awaitable);
}

awaitable<int> valueAfter(std::chrono::milliseconds d, int v) {
  co_await sleepFor(d);
  co_return v;
}

awaitable<int> failAfter(std::chrono::milliseconds d) {
  co_await sleepFor(d);
  throw SharedError::asrRecognitionFailed("boom");
}

SharedError::Case thrownCase(const std::function<void()>& f) {
  try {
    f();
  } catch (const SharedError& e) {
    return e.errorCase();
  }
  ADD_FAILURE() << "no SharedError thrown";
  return SharedError::Case::unknown;
}

TEST(SerialQueueTest, RunsTasksInPostOrderWithoutOverlap) {
  IoThreadPool pool(4);
  SerialQueue queue(pool.executor(), "com.tovan.parlix.test");
  std::vector<int> seen;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    queue.post([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      inside.fetch_sub(1);
    });
  }
  const auto count = queue.sync([&] { return seen.size(); });
  EXPECT_EQ(count, 200u);
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(queue.label(), "com.tovan.parlix.test");
}

TEST(SerialQueueTest, SyncRunsInlineOnItsOwnQueueAndPassesExceptions) {
  IoThreadPool pool(2);
  SerialQueue queue(pool.executor(), "q");
  EXPECT_EQ(queue.sync([&] { return queue.sync([&] { return queue.isCurrent() ? 7 : 0; }); }), 7);
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(SerialQueueTest, AsyncAfterRunsLaterUnlessCancelled) {
  IoThreadPool pool(2);
  SerialQueue queue(pool.executor(), "q");
  std::atomic<int> ran{0};
  auto kept = queue.asyncAfter(20ms, [&] { ran += 1; });
  auto cancelled = queue.asyncAfter(20ms, [&] { ran += 10; });
  cancelled->cancel();
  EXPECT_TRUE(test::eventually([&] { return ran.load() >= 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.load(), 1);
}

TEST(OnceBoxTest, ResumesOnceAndDropsLaterResults) {
  asio::io_context io;
  auto box = std::make_shared<OnceBox<int>>();
  EXPECT_TRUE(box->resume(1));
  EXPECT_FALSE(box->resume(2));
  EXPECT_FALSE(box->fail(std::make_exception_ptr(std::runtime_error("late"))));
  EXPECT_EQ(runSync(io, box->wait()), 1);
}

TEST(OnceBoxTest, ResumeFromAnotherThreadWakesTheWaiter) {
  asio::io_context io;
  auto box = std::make_shared<OnceBox<std::string>>();
  std::thread resolver([box] {
    std::this_thread::sleep_for(10ms);
    box->resume("done");
  });
  EXPECT_EQ(runSync(io, box->wait()), "done");
  resolver.join();
}

TEST(OnceBoxTest, CancelledWaiterGetsCancellationAndLaterResumeIsDropped) {
  asio::io_context io;
  auto box = std::make_shared<OnceBox<int>>();
  auto wait = [&]() -> awaitable<int> { co_return co_await withTimeout(0.02, box->wait()); };
  EXPECT_EQ(thrownCase([&] { runSync(io, wait()); }), SharedError::Case::xpcTimeout);
  EXPECT_TRUE(box->isResumed());  // the cancellation resumed it
  EXPECT_FALSE(box->resume(3));
}

TEST(OffloadTest, RunsWorkOnTheWorkerAndReturnsItsResult) {
  IoThreadPool workers(2);
  asio::io_context io;
  const auto caller = std::this_thread::get_id();
  auto id = runSync(io, offload(workers.executor(), [] { return std::this_thread::get_id(); }));
  EXPECT_NE(id, caller);
  EXPECT_THROW(runSync(io, offload(workers.executor(), []() -> int { throw std::runtime_error("x"); })),
               std::runtime_error);
}

TEST(OffloadTest, TimeoutDoesNotWaitForBlockingWork) {
  IoThreadPool workers(1);
  asio::io_context io;
  std::atomic<bool> finished{false};
  const auto start = std::chrono::steady_clock::now();
  auto work = [&finished] {
    std::this_thread::sleep_for(300ms);
    finished = true;
    return 1;
  };
  EXPECT_EQ(thrownCase([&] { runSync(io, withTimeout(0.02, offload(workers.executor(), work))); }),
            SharedError::Case::xpcTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_FALSE(finished.load());
  workers.stop();
  workers.join();
}

TEST(TimeoutTest, OperationThatWinsReturnsItsValue) {
  asio::io_context io;
  EXPECT_EQ(runSync(io, withTimeout(1.0, valueAfter(1ms, 42))), 42);
}

TEST(TimeoutTest, SlowOperationLosesWithTheTimeoutErrorOfEachFunction) {
  asio::io_context io;
  EXPECT_EQ(thrownCase([&] { runSync(io, withTimeout(0.01, valueAfter(2s, 1))); }), SharedError::Case::xpcTimeout);
  EXPECT_EQ(thrownCase([&] { runSync(io, withTimeout(0.0, valueAfter(2s, 1))); }), SharedError::Case::xpcTimeout);
  EXPECT_EQ(thrownCase([&] { runSync(io, withTimeout(0.01, sleepFor(2s))); }), SharedError::Case::xpcTimeout);
  try {
    runSync(io, withInferenceTimeout(10, valueAfter(5s, 1)));
    ADD_FAILURE();
  } catch (const SharedError& e) {
    EXPECT_EQ(e.errorCase(), SharedError::Case::aiEnhancementFailed);
    EXPECT_EQ(e.message(), "本地模型推理超时");
  }
}

TEST(TimeoutTest, InferenceTimeoutWaitsAtLeastOneSecond) {
  asio::io_context io;
  // A 200 ms request is raised to 1 s, so an operation of 300 ms still wins.
  EXPECT_EQ(runSync(io, withInferenceTimeout(200, valueAfter(300ms, 5))), 5);
}

TEST(TimeoutTest, FastFailureThrowsItsOwnErrorNotTheTimeout) {
  asio::io_context io;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(thrownCase([&] { runSync(io, withTimeout(5.0, failAfter(1ms))); }),
            SharedError::Case::asrRecognitionFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(TimeoutTest, OrNilGivesValueOrNothing) {
  asio::io_context io;
  EXPECT_EQ(runSync(io, withTimeoutOrNil(1000, valueAfter(1ms, 9))), 9);
  EXPECT_EQ(runSync(io, withTimeoutOrNil(10, valueAfter(2s, 9))), std::nullopt);
  EXPECT_EQ(runSync(io, withTimeoutOrNil(-50, valueAfter(2s, 9))), std::nullopt);
}

TEST(TimeoutTest, CancelledCallerGetsCancellationNotTimeout) {
  asio::io_context io;
  asio::cancellation_signal signal;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, withTimeout(10.0, valueAfter(10s, 1)),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, int) {
                   error = e;
                   done = true;
                 }));
  asio::steady_timer later(io, 10ms);
  later.async_wait([&](auto) { signal.emit(asio::cancellation_type::terminal); });
  const auto start = std::chrono::steady_clock::now();
  while (!done && io.run_one() > 0) {
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(isCancellation(error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace parlix
