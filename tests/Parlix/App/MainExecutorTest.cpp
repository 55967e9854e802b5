// The main-executor seam under both loops: a plain io_context and the Qt event loop.
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "Parlix/App/QtMainContext.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/MainActor.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

// The main loop as services and tests have it: an io_context run by the test thread.
class IoContextLoop {
 public:
  asio::any_io_executor executor() { return io_->get_executor(); }
  void run() {
    auto guard = asio::make_work_guard(*io_);
    io_->run();
  }
  void quit() { io_->stop(); }  // Any thread.
  void end() { io_.reset(); }   // The loop is gone, with whatever it still held.

 private:
  std::optional<asio::io_context> io_{std::in_place, 1};
};

// The main loop as the app has it: Qt's event loop with the context posting into it.
class QtLoop {
 public:
  asio::any_io_executor executor() { return context_->get_executor(); }
  void run() { QCoreApplication::exec(); }
  void quit() { QMetaObject::invokeMethod(&app_, &QCoreApplication::quit, Qt::QueuedConnection); }
  void end() { context_->stop(); }

 private:
  int argc_ = 1;
  char name_[16] = "parlix-tests";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  std::unique_ptr<QtMainContext> context_ = std::make_unique<QtMainContext>();
};

// Installs the loop as the main executor; the test's thread is the main thread.
template <class Loop>
struct MainFixture {
  MainFixture() { MainActor::install(loop.executor()); }
  Loop loop;
  const std::thread::id mainThread = std::this_thread::get_id();
};

awaitable<std::thread::id> currentThread() { co_return std::this_thread::get_id(); }

awaitable<std::thread::id> threadAfterMainTimer() {
  asio::steady_timer timer(MainActor::executor(), 5ms);
  co_await timer.async_wait(use_awaitable);
  co_return std::this_thread::get_id();
}

awaitable<int> failOnMain() {
  throw std::runtime_error("refused on main");
  co_return 0;
}

template <class Loop>
void hopsToTheMainThreadAndBackToTheCaller() {
  MainFixture<Loop> f;
  IoThreadPool pool(2);
  std::vector<std::thread::id> onMainThreads;
  std::vector<bool> callerResumedOnPool;
  std::string error;
  std::optional<std::thread::id> afterTimer;

  asio::co_spawn(
      pool.executor(),
      [&]() -> awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          onMainThreads.push_back(co_await onMain(currentThread()));
          callerResumedOnPool.push_back(std::this_thread::get_id() != f.mainThread);
        }
        afterTimer = co_await onMain(threadAfterMainTimer());
        try {
          co_await onMain(failOnMain());
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
      },
      [&](std::exception_ptr) { f.loop.quit(); });
  f.loop.run();

  EXPECT_EQ(onMainThreads, std::vector<std::thread::id>(3, f.mainThread));
  EXPECT_EQ(callerResumedOnPool, std::vector<bool>(3, true));
  EXPECT_EQ(afterTimer, f.mainThread);
  EXPECT_EQ(error, "refused on main");
}

template <class Loop>
void runsWorkFromManyThreadsInPostOrderPerThread() {
  MainFixture<Loop> f;
  constexpr int kPerThread = 200;
  IoThreadPool pool(4);
  std::vector<std::vector<int>> seen(4);  // touched on the main thread only
  std::atomic<int> remaining = 4 * kPerThread;
  for (int t = 0; t < 4; ++t) {
    asio::post(pool.executor(), [&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        asio::post(MainActor::executor(), [&, t, i] {
          EXPECT_EQ(std::this_thread::get_id(), f.mainThread);
          seen[t].push_back(i);
          if (--remaining == 0) f.loop.quit();
        });
      }
    });
  }
  f.loop.run();
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kPerThread));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  }
}

template <class Loop>
void anAwaitedHopWhoseLoopEndsDoesNotHang() {
  MainFixture<Loop> f;
  asio::io_context worker;
  auto frameAlive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = frameAlive;
  bool resumed = false;
  asio::co_spawn(
      worker,
      [&resumed, alive = std::move(frameAlive)]() -> awaitable<void> {
        co_await onMain(currentThread());
        resumed = true;
      },
      asio::detached);
  // The caller runs up to its hop, which is then queued on a main loop that never runs
  // it and ends.
  worker.poll();
  ASSERT_FALSE(watch.expired());
  f.loop.end();
  auto workerDone = std::async(std::launch::async, [&] { worker.run(); });

  const bool finished = workerDone.wait_for(30s) == std::future_status::ready;
  if (!finished) worker.stop();
  ASSERT_TRUE(finished) << "the caller's loop still waits for the hop";
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(watch.expired()) << "the awaiting coroutine's frame was not destroyed";
}

TEST(MainExecutorTest, IoContextHopsToTheMainThreadAndBackToTheCaller) {
  hopsToTheMainThreadAndBackToTheCaller<IoContextLoop>();
}
TEST(MainExecutorTest, QtLoopHopsToTheMainThreadAndBackToTheCaller) {
  hopsToTheMainThreadAndBackToTheCaller<QtLoop>();
}
TEST(MainExecutorTest, IoContextRunsWorkFromManyThreadsInPostOrderPerThread) {
  runsWorkFromManyThreadsInPostOrderPerThread<IoContextLoop>();
}
TEST(MainExecutorTest, QtLoopRunsWorkFromManyThreadsInPostOrderPerThread) {
  runsWorkFromManyThreadsInPostOrderPerThread<QtLoop>();
}
TEST(MainExecutorTest, IoContextHopWhoseLoopEndsDoesNotHang) { anAwaitedHopWhoseLoopEndsDoesNotHang<IoContextLoop>(); }
TEST(MainExecutorTest, QtLoopHopWhoseLoopEndsDoesNotHang) { anAwaitedHopWhoseLoopEndsDoesNotHang<QtLoop>(); }

}  // namespace
}  // namespace parlix
