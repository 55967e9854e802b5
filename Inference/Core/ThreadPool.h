// A persistent pool of worker threads for data-parallel loops and phased jobs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace parlix::inference {

// Runs one job at a time on its workers and the calling thread. A job is a list of phases,
// each a number of independent tasks; every task of a phase finishes before any task of
// the next one starts. Each thread owns one contiguous run of every phase's tasks and
// takes them from the front, so it streams through neighbouring data; a thread that runs
// out takes single tasks from the back of the others' runs, so a thread the system slows
// down or has not scheduled yet hands its share to the others and never holds a job up
// (one that wakes late joins whatever job is running then). Callers give each task a
// disjoint slice of output, so tasks need no locks. Between jobs workers spin briefly (a
// decode step runs dozens of jobs per token), then sleep; while they wait they yield the
// core now and then, so on a busy machine they do not keep the thread they are waiting
// for off it. Jobs may be started from any thread; concurrent callers run one after the
// other. Owned by whoever builds it, usually ThreadPool::shared() for the process.
class ThreadPool {
 public:
  static constexpr int kMaxPhases = 8;
  static constexpr int kMaxTasks = 65535;  // per phase

  // threads counts the calling thread; 1 runs everything inline.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // One pool sized to the CPUs this process may run on.
  static ThreadPool& shared();
  static int machineThreads();

  int size() const { return int(workers_.size()) + 1; }

  // Calls fn(i) for every i in [0, tasks), spread over the pool; returns when all are
  // done. fn must not throw, nor start a job on the same pool. Any thread.
  template <class F>
  void parallelFor(int tasks, const F& fn) {
    if (tasks <= 0) return;
    if (tasks == 1 || workers_.empty()) {
      for (int i = 0; i < tasks; ++i) fn(i);
      return;
    }
    // A phase holds at most kMaxTasks tasks: longer loops run as several jobs.
    for (int base = 0; base < tasks; base += kMaxTasks) {
      const struct Shifted {
        const F& fn;
        int base;
      } shifted{fn, base};
      const int counts[1] = {std::min(kMaxTasks, tasks - base)};
      run(counts,
          [](const void* ctx, int, int i, int) {
            const auto* s = static_cast<const Shifted*>(ctx);
            s->fn(s->base + i);
          },
          &shifted);
    }
  }

  // Calls fn(phase, task, slot) for every task of every phase, the phases in order: a
  // phase starts when every task of the one before has finished. Threads go from phase to
  // phase without returning to the pool, so a phase boundary costs far less than a new
  // job. slot in [0, size()) names the thread running the task (0 is the caller) and
  // stays the same for the whole job: it indexes per-thread scratch. At most kMaxPhases
  // phases of at most kMaxTasks tasks each (std::length_error otherwise, before any task
  // runs); a phase may have no tasks. Same rules for fn as parallelFor. Any thread.
  template <class F>
  void runPhases(std::span<const int> taskCounts, const F& fn) {
    if (workers_.empty()) {
      for (size_t p = 0; p < taskCounts.size(); ++p)
        for (int i = 0; i < taskCounts[p]; ++i) fn(int(p), i, 0);
      return;
    }
    run(taskCounts, [](const void* ctx, int p, int i, int slot) { (*static_cast<const F*>(ctx))(p, i, slot); }, &fn);
  }

 private:
  using TaskFn = void (*)(const void* ctx, int phase, int index, int slot);
  struct alignas(64) Word {
    std::atomic<uint64_t> value{0};
  };

  void run(std::span<const int> taskCounts, TaskFn fn, const void* ctx);
  void workerLoop(int slot);
  // Takes part in job `generation` (or a later one it is pulled into) until no phase has a
  // task left for this thread.
  void work(uint32_t generation, int slot);
  // Runs tasks of phase p until none is left to claim; false if a later job was met.
  bool runPhase(uint32_t generation, int p, int tasks, int slot, uint32_t& loaded, TaskFn& fn, const void*& ctx);
  // Waits until every task of phase p of job `generation` is done; false once that job is over.
  bool waitPhase(uint32_t generation, int p);

  // Claims one task of phase p from slot `owner`'s run: from the front for the owner,
  // from the back for others. A run still stamped with an earlier job starts as this
  // job's share of `tasks`. Returns the task, kEmpty, or kNewer when a later job has
  // reached this run (the claiming thread was still on its way out of an old one).
  static constexpr int kEmpty = -1, kNewer = -2;
  int claim(uint32_t generation, int p, int owner, bool front, int tasks);
  // The other thread whose run of phase p has most tasks left, or -1 when none has any.
  int victim(uint32_t generation, int p, int slot, int tasks) const;
  // Whether job `generation` is still the one running (its phase p word carries it).
  bool isCurrent(uint32_t generation, int p) const;

  std::vector<std::thread> workers_;
  std::mutex runMutex_;
  // The running job. Its fields are read after a claim of one of its tasks, which cannot
  // be made once the job is over, so a late worker never runs a task with a stale function.
  std::atomic<TaskFn> fn_{nullptr};
  std::atomic<const void*> ctx_{nullptr};
  std::atomic<uint32_t> generation_{0};
  // Per phase, [generation:32][tasks:32], set when a job starts.
  Word phases_[kMaxPhases];
  // Per phase and thread, [generation:32][begin:16][end:16]: the tasks of that thread's
  // run not claimed yet. Written only by claims; a job starts without touching them.
  std::vector<Word> runs_;
  // Per phase and thread, [generation:32][tasks that thread finished:32].
  std::vector<Word> finished_;
  alignas(64) std::atomic<uint32_t> wake_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace parlix::inference
