// Worker threads with spin-then-sleep hand-off.
#include "Inference/Core/ThreadPool.h"

#include <sched.h>

#include <cassert>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PARLIX_PAUSE() _mm_pause()
#else
#define PARLIX_PAUSE() ((void)0)
#endif

namespace parlix::inference {
namespace {
// How long an idle worker spins before it sleeps: longer than the gap between the
// matrix products of one token, shorter than a human-visible pause.
constexpr auto kSpin = std::chrono::microseconds(300);
constexpr int kIndexBits = 24;
constexpr uint64_t kIndexMask = (uint64_t(1) << kIndexBits) - 1;
}  // namespace

ThreadPool::ThreadPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  stop_.store(true);
  wake_.fetch_add(1);
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

int ThreadPool::machineThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool(machineThreads());
  return pool;
}

void ThreadPool::drain() {
  int completed = 0;
  for (;;) {
    const uint64_t claim = work_.fetch_add(1, std::memory_order_acquire);
    const uint64_t index = claim & kIndexMask;
    const uint64_t tasks = (claim >> kIndexBits) & kIndexMask;
    if (index >= tasks) break;
    // A claimed index keeps its loop open (the caller waits for it), so the job fields
    // still belong to that loop.
    fn_(ctx_, int(index));
    ++completed;
  }
  // One update per thread and loop: the counter's cache line is contended.
  if (completed > 0) done_.fetch_add(completed, std::memory_order_release);
}

void ThreadPool::run(int tasks, TaskFn fn, const void* ctx) {
  assert(uint64_t(tasks) < kIndexMask / 2 && "split larger loops");
  std::lock_guard lock(runMutex_);
  const uint64_t generation = ((work_.load(std::memory_order_relaxed) >> (2 * kIndexBits)) + 1) & 0xffff;
  fn_ = fn;
  ctx_ = ctx;
  done_.store(0, std::memory_order_relaxed);
  work_.store((generation << (2 * kIndexBits)) | (uint64_t(tasks) << kIndexBits), std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) > 0) wake_.notify_all();
  drain();
  while (done_.load(std::memory_order_acquire) < tasks) PARLIX_PAUSE();
}

void ThreadPool::workerLoop() {
  uint32_t seen = 0;
  for (;;) {
    uint32_t now = wake_.load(std::memory_order_acquire);
    if (now == seen) {
      const auto until = std::chrono::steady_clock::now() + kSpin;
      int spins = 0;
      while ((now = wake_.load(std::memory_order_acquire)) == seen) {
        PARLIX_PAUSE();
        // Yield now and then: on a busy machine a spinning worker would otherwise take
        // the core from the thread that is doing the work it waits for.
        if (++spins % 16 == 0) sched_yield();
        if (spins % 256 == 0 && std::chrono::steady_clock::now() > until) {
          sleepers_.fetch_add(1, std::memory_order_seq_cst);
          if (wake_.load(std::memory_order_seq_cst) == seen) wake_.wait(seen);
          sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
      }
    }
    seen = now;
    if (stop_.load()) return;
    drain();
  }
}

}  // namespace parlix::inference
