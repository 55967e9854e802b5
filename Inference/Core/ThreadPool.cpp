// Worker threads with spin-then-sleep hand-off, per-thread runs of tasks with stealing,
// and per-thread completion counts that the phase waits add up.
#include "Inference/Core/ThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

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

// Phase words [generation:32][tasks:32]; run words [generation:32][begin:16][end:16];
// finished words [generation:32][tasks finished by one thread:32].
uint32_t generationOf(uint64_t word) { return uint32_t(word >> 32); }
uint32_t countOf(uint64_t word) { return uint32_t(word); }
int beginOf(uint64_t run) { return int((run >> 16) & 0xffff); }
int endOf(uint64_t run) { return int(run & 0xffff); }
uint64_t stamped(uint32_t generation, uint32_t low) { return uint64_t(generation) << 32 | low; }
uint64_t runWord(uint32_t generation, int begin, int end) {
  return stamped(generation, uint32_t(begin) << 16 | uint32_t(end));
}
// The run of `tasks` that thread `owner` of `threads` starts a job with.
void shareOf(int tasks, int owner, int threads, int& begin, int& end) {
  begin = int(int64_t(tasks) * owner / threads);
  end = int(int64_t(tasks) * (owner + 1) / threads);
}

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

ThreadPool::ThreadPool(int threads)
    : runs_(size_t(kMaxPhases) * size_t(std::max(threads, 1))),
      finished_(size_t(kMaxPhases) * size_t(std::max(threads, 1))) {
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

bool ThreadPool::isCurrent(uint32_t generation, int p) const {
  return generationOf(phases_[p].value.load(std::memory_order_acquire)) == generation;
}

bool ThreadPool::waitPhase(uint32_t generation, int p) {
  const int threads = size();
  const Word* finished = &finished_[size_t(p) * size_t(threads)];
  Backoff backoff;
  for (;;) {
    const uint64_t phase = phases_[p].value.load(std::memory_order_acquire);
    if (generationOf(phase) != generation) return false;
    // Each thread publishes its own count, so finishing a phase contends on no word.
    uint32_t total = 0;
    for (int s = 0; s < threads; ++s) {
      const uint64_t word = finished[s].value.load(std::memory_order_acquire);
      if (generationOf(word) == generation) total += countOf(word);
    }
    if (total >= countOf(phase)) return true;
    backoff.pause();
  }
}

int ThreadPool::claim(uint32_t generation, int p, int owner, bool front, int tasks) {
  std::atomic<uint64_t>& word = runs_[size_t(p) * size_t(size()) + size_t(owner)].value;
  uint64_t seen = word.load(std::memory_order_acquire);
  for (;;) {
    const bool stale = generationOf(seen) != generation;
    int begin = beginOf(seen), end = endOf(seen);
    if (stale) {
      // The run still holds an earlier job's state. If this job is over, the thread is
      // late; otherwise the run starts as this job's share.
      if (!isCurrent(generation, p)) return kNewer;
      shareOf(tasks, owner, size(), begin, end);
    }
    if (begin >= end) return kEmpty;
    const uint64_t next = front ? runWord(generation, begin + 1, end) : runWord(generation, begin, end - 1);
    if (word.compare_exchange_weak(seen, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
      // A run taken over from an earlier job is only this job's if the job was still on
      // when the claim was made: had it ended, every run with tasks would carry its stamp.
      if (stale && !isCurrent(generation, p)) return kNewer;
      return front ? begin : end - 1;
    }
  }
}

int ThreadPool::victim(uint32_t generation, int p, int slot, int tasks) const {
  // One pass of independent loads, then the run with most left: a thief meets few empty
  // runs, and takes from the one that would finish last.
  const int threads = size();
  int best = -1, most = 0;
  for (int k = 1; k < threads; ++k) {
    const int owner = (slot + k) % threads;
    const uint64_t run = runs_[size_t(p) * size_t(threads) + size_t(owner)].value.load(std::memory_order_relaxed);
    int begin = beginOf(run), end = endOf(run);
    if (generationOf(run) != generation) shareOf(tasks, owner, threads, begin, end);
    const int left = end - begin;
    if (left > most) {
      most = left;
      best = owner;
    }
  }
  return best;
}

bool ThreadPool::runPhase(uint32_t generation, int p, int tasks, int slot, uint32_t& loaded, TaskFn& fn,
                          const void*& ctx) {
  int completed = 0;
  bool newer = false;
  auto runTask = [&](int task) {
    if (loaded != generation) {
      // The job cannot end while this thread holds one of its tasks: these are its fields.
      fn = fn_.load(std::memory_order_relaxed);
      ctx = ctx_.load(std::memory_order_relaxed);
      loaded = generation;
    }
    fn(ctx, p, task, slot);
    ++completed;
  };
  // The thread's own run from the front, then single tasks from the back of the others'.
  int task;
  while ((task = claim(generation, p, slot, true, tasks)) >= 0) runTask(task);
  newer = task == kNewer;
  for (int owner; !newer && (owner = victim(generation, p, slot, tasks)) >= 0;) {
    task = claim(generation, p, owner, false, tasks);
    newer = task == kNewer;
    if (task >= 0) runTask(task);
  }
  if (completed > 0) {
    // Only this thread writes its word; a thread that walks a job twice adds to it.
    std::atomic<uint64_t>& word = finished_[size_t(p) * size_t(size()) + size_t(slot)].value;
    const uint64_t before = word.load(std::memory_order_relaxed);
    const uint32_t base = generationOf(before) == generation ? countOf(before) : 0;
    word.store(stamped(generation, base + uint32_t(completed)), std::memory_order_release);
  }
  return !newer;
}

void ThreadPool::work(uint32_t generation, int slot) {
  uint32_t loaded = ~uint32_t(0);  // the job whose fields fn and ctx hold
  TaskFn fn = nullptr;
  const void* ctx = nullptr;
  for (int p = 0; p < kMaxPhases; ++p) {
    bool current = p == 0 || waitPhase(generation, p - 1);
    uint64_t phase = 0;
    if (current) {
      phase = phases_[p].value.load(std::memory_order_acquire);
      current = generationOf(phase) == generation;
    }
    if (current && countOf(phase) > 0) current = runPhase(generation, p, int(countOf(phase)), slot, loaded, fn, ctx);
    if (!current) {
      // The job is over. If a later one is running, the thread joins it from the start:
      // the phases it has already finished have nothing left to claim.
      const uint32_t now = generation_.load(std::memory_order_acquire);
      if (now == generation) return;
      generation = now;
      p = -1;
    }
  }
}

void ThreadPool::run(std::span<const int> taskCounts, TaskFn fn, const void* ctx) {
  if (taskCounts.empty() || taskCounts.size() > size_t(kMaxPhases))
    throw std::length_error("a pool job has 1 to " + std::to_string(kMaxPhases) + " phases");
  for (int tasks : taskCounts)
    if (tasks < 0 || tasks > kMaxTasks)
      throw std::length_error("a pool phase has 0 to " + std::to_string(kMaxTasks) + " tasks");
  std::lock_guard lock(runMutex_);
  // Words never written carry generation 0, so no job ever has it.
  uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  if (generation == 0) generation = 1;
  fn_.store(fn, std::memory_order_relaxed);
  ctx_.store(ctx, std::memory_order_relaxed);
  // Every phase word is stamped, the unused ones with no tasks, so a late thread that
  // reads one never takes it for this job's.
  for (int p = 0; p < kMaxPhases; ++p) {
    const int tasks = size_t(p) < taskCounts.size() ? taskCounts[size_t(p)] : 0;
    phases_[p].value.store(stamped(generation, uint32_t(tasks)), std::memory_order_release);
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
