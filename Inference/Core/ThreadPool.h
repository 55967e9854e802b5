// A persistent pool of worker threads for data-parallel loops.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace parlix::inference {

// Runs the tasks of one parallelFor at a time on its workers and the calling thread.
// Workers claim task indices from one relaxed-ordered atomic word; callers give each task
// a disjoint slice of output, so tasks need no locks. The caller waits for the tasks, not
// for the workers: a worker the system has not scheduled yet never holds a loop up.
// Between loops workers spin briefly (a decode step issues hundreds of loops per token),
// then sleep. parallelFor may be called from any thread; concurrent calls run one after
// the other. Owned by whoever builds it, usually ThreadPool::shared() for the process.
class ThreadPool {
 public:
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
  // fn must not throw, nor call parallelFor on the same pool. Any thread.
  template <class F>
  void parallelFor(int tasks, const F& fn) {
    if (tasks <= 0) return;
    if (tasks == 1 || workers_.empty()) {
      for (int i = 0; i < tasks; ++i) fn(i);
      return;
    }
    run(tasks, [](const void* ctx, int i) { (*static_cast<const F*>(ctx))(i); }, &fn);
  }

 private:
  using TaskFn = void (*)(const void* ctx, int index);
  void run(int tasks, TaskFn fn, const void* ctx);
  void workerLoop();
  // Claims and runs tasks of the current loop until none is left.
  void drain();

  std::vector<std::thread> workers_;
  std::mutex runMutex_;
  TaskFn fn_ = nullptr;
  const void* ctx_ = nullptr;
  // [generation:16][tasks:24][next index:24]: one fetch_add claims an index and tells
  // which loop it belongs to and how many tasks that loop has.
  alignas(64) std::atomic<uint64_t> work_{0};
  alignas(64) std::atomic<int> done_{0};
  alignas(64) std::atomic<uint32_t> wake_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace parlix::inference
