// A persistent pool of worker threads for data-parallel loops and phased jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace parlix::inference {

// Runs one job at a time on its workers and the calling thread. A job is a list of phases,
// each a number of independent tasks; every task of a phase finishes before any task of
// the next one starts. Threads claim task indices from one atomic word per phase, and
// callers give each task a disjoint slice of output, so tasks need no locks. The caller
// waits for the tasks, not for the workers: a worker the system has not scheduled yet
// never holds a job up, and one that wakes late joins whatever job is running then.
// Between jobs workers spin briefly (a decode step runs dozens of jobs per token), then
// sleep; while they wait they yield the core now and then, so on a busy machine they do
// not keep the thread they are waiting for off it. Jobs may be started from any thread;
// concurrent callers run one after the other. Owned by whoever builds it, usually
// ThreadPool::shared() for the process.
class ThreadPool {
 public:
  static constexpr int kMaxPhases = 8;

  // threads counts the calling thread; 1 runs everything inline.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // One pool sized to the CPUs this process may run on.
  static ThreadPool& shared();
  static int machineThreads();

  int size() const { return int(workers_.size()) + 1; }

  // Calls fn(i) for every i in [0, tasks), spread over the pool; returns when all are done.
  // fn must not throw, nor start a job on the same pool. Any thread.
  template <class F>
  void parallelFor(int tasks, const F& fn) {
    if (tasks <= 0) return;
    if (tasks == 1 || workers_.empty()) {
      for (int i = 0; i < tasks; ++i) fn(i);
      return;
    }
    const int counts[1] = {tasks};
    run(counts, [](const void* ctx, int, int i, int) { (*static_cast<const F*>(ctx))(i); }, &fn);
  }

  // Calls fn(phase, task, slot) for every task of every phase, the phases in order: a
  // phase starts when every task of the one before has finished. Threads go from phase to
  // phase without returning to the pool, so a phase boundary costs far less than a new
  // job. slot in [0, size()) names the thread running the task (0 is the caller) and
  // stays the same for the whole job: it indexes per-thread scratch. At most kMaxPhases
  // phases; a phase may have no tasks. Same rules for fn as parallelFor. Any thread.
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
  // Waits until every task of phase p of job `generation` is done; false once that job is over.
  bool waitPhase(uint32_t generation, int p);

  std::vector<std::thread> workers_;
  std::mutex runMutex_;
  // The running job. Its fields are read after a claim of one of its tasks, which cannot
  // be made once the job is over, so a late worker never runs a task with a stale function.
  std::atomic<TaskFn> fn_{nullptr};
  std::atomic<const void*> ctx_{nullptr};
  std::atomic<int> phases_{0};
  std::atomic<uint32_t> generation_{0};
  // Per phase, [generation:24][tasks:20][next index:20]: one fetch_add claims an index and
  // tells which job and phase it belongs to and how many tasks the phase has.
  Word claims_[kMaxPhases];
  // Per phase, [generation:24][finished tasks:40].
  Word done_[kMaxPhases];
  alignas(64) std::atomic<uint32_t> wake_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace parlix::inference
