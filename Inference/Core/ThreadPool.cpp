// Worker threads with spin-then-sleep hand-off and phase-by-phase task claiming.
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
// How long an idle worker spins before it sleeps: longer than the gap between the jobs
// of one token, shorter than a human-visible pause.
constexpr auto kSpin = std::chrono::microseconds(300);
constexpr int kIndexBits = 20;
constexpr uint64_t kIndexMask = (uint64_t(1) << kIndexBits) - 1;
constexpr int kGenerationShift = 2 * kIndexBits;
constexpr uint32_t kGenerationMask = (uint32_t(1) << 24) - 1;
constexpr uint64_t kCountMask = (uint64_t(1) << kGenerationShift) - 1;

uint32_t generationOf(uint64_t word) { return uint32_t(word >> kGenerationShift); }
uint64_t tasksOf(uint64_t claim) { return (claim >> kIndexBits) & kIndexMask; }

// A wait that spins, and every few rounds yields: on a busy machine the thread waited
// for may need this core.
struct Backoff {
  int spins = 0;
  void pause() {
    PARLIX_PAUSE();
    if (++spins % 16 == 0) sched_yield();
  }
};
}  // namespace

ThreadPool::ThreadPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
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

bool ThreadPool::waitPhase(uint32_t generation, int p) {
  Backoff backoff;
  for (;;) {
    const uint64_t done = done_[p].value.load(std::memory_order_acquire);
    const uint64_t claim = claims_[p].value.load(std::memory_order_relaxed);
    if (generationOf(done) != generation || generationOf(claim) != generation) return false;
    if ((done & kCountMask) >= tasksOf(claim)) return true;
    backoff.pause();
  }
}

void ThreadPool::work(uint32_t generation, int slot) {
  uint32_t loaded = ~uint32_t(0);  // the job whose fields fn and ctx hold
  TaskFn fn = nullptr;
  const void* ctx = nullptr;
  int phases = phases_.load(std::memory_order_relaxed);
  for (int p = 0; p < phases && p < kMaxPhases; ++p) {
    if (p > 0 && !waitPhase(generation, p - 1)) return;
    int completed = 0;
    for (;;) {
      const uint64_t claim = claims_[p].value.fetch_add(1, std::memory_order_acq_rel);
      const uint64_t index = claim & kIndexMask;
      if (index >= tasksOf(claim)) break;
      if (generationOf(claim) != generation) {
        // A task of a later job: this thread was still on its way out of an old one (it
        // cannot hold finished tasks of that one, or it would not be over). It joins the
        // new job from this phase on.
        generation = generationOf(claim);
        if (p > 0) waitPhase(generation, p - 1);
      }
      if (loaded != generation) {
        // The job cannot end while this thread holds one of its tasks: these are its fields.
        fn = fn_.load(std::memory_order_relaxed);
        ctx = ctx_.load(std::memory_order_relaxed);
        phases = phases_.load(std::memory_order_relaxed);
        loaded = generation;
      }
      fn(ctx, p, int(index), slot);
      ++completed;
    }
    // One update per thread and phase: the counter's cache line is contended.
    if (completed > 0) done_[p].value.fetch_add(uint64_t(completed), std::memory_order_release);
  }
}

void ThreadPool::run(std::span<const int> taskCounts, TaskFn fn, const void* ctx) {
  assert(!taskCounts.empty() && taskCounts.size() <= size_t(kMaxPhases));
  std::lock_guard lock(runMutex_);
  const uint32_t generation = (generation_.load(std::memory_order_relaxed) + 1) & kGenerationMask;
  fn_.store(fn, std::memory_order_relaxed);
  ctx_.store(ctx, std::memory_order_relaxed);
  phases_.store(int(taskCounts.size()), std::memory_order_relaxed);
  // Every phase word is reset, the unused ones to no tasks, so a late thread that pokes
  // one never finds a stale claim there.
  const uint64_t stamp = uint64_t(generation) << kGenerationShift;
  for (int p = 0; p < kMaxPhases; ++p) done_[p].value.store(stamp, std::memory_order_relaxed);
  for (int p = 0; p < kMaxPhases; ++p) {
    const uint64_t tasks = size_t(p) < taskCounts.size() ? uint64_t(taskCounts[size_t(p)]) : 0;
    assert(tasks < kIndexMask / 2 && "split larger loops");
    claims_[p].value.store(stamp | (tasks << kIndexBits), std::memory_order_release);
  }
  generation_.store(generation, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) > 0) wake_.notify_all();
  work(generation, 0);
  for (size_t p = 0; p < taskCounts.size(); ++p) waitPhase(generation, int(p));
}

void ThreadPool::workerLoop(int slot) {
  uint32_t seen = 0;
  for (;;) {
    uint32_t now = wake_.load(std::memory_order_acquire);
    if (now == seen) {
      const auto until = std::chrono::steady_clock::now() + kSpin;
      Backoff backoff;
      while ((now = wake_.load(std::memory_order_acquire)) == seen) {
        backoff.pause();
        if (backoff.spins % 256 == 0 && std::chrono::steady_clock::now() > until) {
          sleepers_.fetch_add(1, std::memory_order_seq_cst);
          if (wake_.load(std::memory_order_seq_cst) == seen) wake_.wait(seen);
          sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
      }
    }
    seen = now;
    if (stop_.load()) return;
    work(generation_.load(std::memory_order_acquire), slot);
  }
}

}  // namespace parlix::inference
