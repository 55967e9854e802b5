// The thread pool, the buffer pool, key-value caches and attention over them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Inference/Core/Attention.h"
#include "Inference/Core/BufferPool.h"
#include "Inference/Core/KvCache.h"
#include "Inference/Core/Ops.h"
#include "Inference/Core/ThreadPool.h"

namespace parlix::inference {
namespace {

TEST(ThreadPoolTest, RunsEveryTaskExactlyOnceEvenFromTwoCallers) {
  ThreadPool pool(6);
  std::vector<std::atomic<int>> hits(1000);
  auto caller = [&] {
    for (int round = 0; round < 200; ++round) pool.parallelFor(1000, [&](int i) { hits[size_t(i)].fetch_add(1); });
  };
  std::thread other(caller);
  caller();
  other.join();
  for (const auto& h : hits) ASSERT_EQ(h.load(), 400);
  int inline_ = 0;
  ThreadPool(1).parallelFor(5, [&](int) { ++inline_; });
  EXPECT_EQ(inline_, 5);
}

// Loops longer than one phase holds run as several jobs; a job that cannot be held is
// refused before any of its tasks runs.
TEST(ThreadPoolTest, SplitsLongLoopsAndRefusesOversizedPhases) {
  ThreadPool pool(4);
  const int tasks = 2 * ThreadPool::kMaxTasks + 7;
  std::vector<std::atomic<uint8_t>> hits(static_cast<size_t>(tasks));
  pool.parallelFor(tasks, [&](int i) { hits[size_t(i)].fetch_add(1); });
  for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
  std::atomic<int> ran{0};
  const int tooMany[2] = {3, ThreadPool::kMaxTasks + 1};
  EXPECT_THROW(pool.runPhases(std::span<const int>(tooMany), [&](int, int, int) { ran++; }), std::length_error);
  EXPECT_EQ(ran.load(), 0);
}


// Phases of a job: a task sees every task of the phase before it finished; a slot names
// one thread for the whole job; jobs from two callers with uneven and empty phases, many
// in a row so late workers meet later jobs.
TEST(ThreadPoolTest, PhasesRunInOrderAndSlotsNameOneThreadPerJob) {
  for (int threads : {1, 5}) {
    ThreadPool pool(threads);
    std::atomic<int> failures{0};
    auto caller = [&](int seed) {
      std::mt19937 rng(static_cast<unsigned>(seed));
      for (int job = 0; job < 300; ++job) {
        std::vector<int> counts(size_t(std::uniform_int_distribution<int>(1, ThreadPool::kMaxPhases)(rng)));
        for (int& c : counts) c = std::uniform_int_distribution<int>(0, 40)(rng);
        std::vector<std::atomic<int>> finished(counts.size());
        std::vector<std::atomic<std::thread::id>> owner(size_t(pool.size()));
        pool.runPhases(std::span<const int>(counts), [&](int p, int task, int slot) {
          if (p > 0 && finished[size_t(p - 1)].load() != counts[size_t(p - 1)]) failures++;
          if (task < 0 || task >= counts[size_t(p)] || slot < 0 || slot >= pool.size()) failures++;
          std::thread::id none;
          if (!owner[size_t(slot)].compare_exchange_strong(none, std::this_thread::get_id()) &&
              none != std::this_thread::get_id())
            failures++;
          finished[size_t(p)]++;
        });
        for (size_t p = 0; p < counts.size(); ++p)
          if (finished[p].load() != counts[p]) failures++;
      }
    };
    std::thread other(caller, 2);
    caller(1);
    other.join();
    EXPECT_EQ(failures.load(), 0) << threads << " threads";
  }
}
// A thread stuck in one task does not hold up the rest of its share: the other threads
// take it over from the back of its run.
TEST(ThreadPoolTest, OthersTakeOverTheRunOfAStuckThread) {
  ThreadPool pool(4);
  constexpr int kTasks = 400;
  std::atomic<int> done{0};
  std::atomic<bool> stuck{false}, stuckSawEveryOtherTask{false};
  const int counts[1] = {kTasks};
  pool.runPhases(std::span<const int>(counts), [&](int, int, int slot) {
    if (slot == 0 && !stuck.exchange(true)) {
      // The caller's first task waits for all the others, the rest of its own run's included.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (done.load() < kTasks - 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      stuckSawEveryOtherTask = done.load() == kTasks - 1;
    }
    done++;
  });
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_TRUE(stuckSawEveryOtherTask.load());
}

TEST(ThreadPoolTest, WakesSleepingWorkers) {
  ThreadPool pool(4);
  std::atomic<int> count{0};
  pool.parallelFor(8, [&](int) { count++; });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the spin: workers sleep
  std::atomic<int> distinct{0};
  std::vector<std::atomic<bool>> seen(64);
  pool.parallelFor(1000, [&](int) {
    const size_t slot = std::hash<std::thread::id>{}(std::this_thread::get_id()) % 64;
    if (!seen[slot].exchange(true)) distinct++;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  });
  EXPECT_GT(distinct.load(), 1);
}

TEST(BufferPoolTest, ReusesReleasedBuffersUpToTheCacheLimit) {
  BufferPool pool(3 * 4096);
  void* first = nullptr;
  {
    Buffer a = pool.acquire(4000);
    first = a.data();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
    EXPECT_EQ(pool.stats().activeBytes, 4096u);
  }
  EXPECT_EQ(pool.stats().cacheBytes, 4096u);
  Buffer again = pool.acquire(4096);
  EXPECT_EQ(again.data(), first);
  {
    Buffer big = pool.acquire(5 * 4096);  // beyond the limit: freed on release, not cached
    EXPECT_EQ(pool.stats().peakBytes, 6u * 4096);
  }
  EXPECT_EQ(pool.stats().cacheBytes, 0u);
  {
    Buffer b1 = pool.acquire(4096), b2 = pool.acquire(4096);
  }
  EXPECT_EQ(pool.stats().cacheBytes, 2u * 4096);
  pool.setCacheLimit(4096);
  EXPECT_EQ(pool.stats().cacheBytes, 4096u);
  pool.clearCache();
  EXPECT_EQ(pool.stats().cacheBytes, 0u);
  EXPECT_EQ(pool.stats().activeBytes, 4096u);
}

// Keys/values of position p, head h, dim d: a value that names them.
float kvValue(int p, int h, int d, bool value) { return (value ? -1.0f : 1.0f) * float(p * 100 + h * 10 + d % 10) / 1024.0f; }

void appendPositions(KvCacheLayer& layer, int from, int count) {
  const int heads = layer.kvHeads(), dim = layer.headDim();
  std::vector<float> k(size_t(count * heads * dim)), v(k.size());
  for (int i = 0; i < count; ++i)
    for (int h = 0; h < heads; ++h)
      for (int d = 0; d < dim; ++d) {
        k[size_t((i * heads + h) * dim + d)] = kvValue(from + i, h, d, false);
        v[size_t((i * heads + h) * dim + d)] = kvValue(from + i, h, d, true);
      }
  layer.append(k.data(), v.data(), count, portableKernels().toF16);
}

float keyAt(const KvCacheLayer& layer, int p, int h, int d) {
  return f16ToFloat(layer.keys(p / kKvPage, h)[(p % kKvPage) * layer.headDim() + d]);
}

TEST(KvCacheTest, CopiesShareNothingTheyWriteAndTrimsAreExact) {
  BufferPool pool(1 << 20);
  KvCacheLayer original(2, 8, pool);
  appendPositions(original, 0, 70);  // two pages, the second partly filled
  KvCacheLayer snapshot = original.copy();
  // The copy rolls back into the shared page and writes there: the original must not see it.
  EXPECT_EQ(snapshot.trim(10), 10);
  appendPositions(snapshot, 1000, 3);
  EXPECT_EQ(snapshot.offset(), 63);
  EXPECT_FLOAT_EQ(keyAt(snapshot, 60, 1, 3), f16ToFloat(floatToF16(kvValue(1000, 1, 3, false))));
  EXPECT_FLOAT_EQ(keyAt(original, 60, 1, 3), f16ToFloat(floatToF16(kvValue(60, 1, 3, false))));
  EXPECT_EQ(original.offset(), 70);
  EXPECT_FLOAT_EQ(keyAt(original, 69, 0, 7), f16ToFloat(floatToF16(kvValue(69, 0, 7, false))));

  EXPECT_EQ(original.trim(100), 70);  // more than it holds: removes what there is
  EXPECT_EQ(original.offset(), 0);
  EXPECT_EQ(original.trim(0), 0);
  appendPositions(original, 0, 1);
  EXPECT_EQ(original.offset(), 1);
  EXPECT_EQ(original.pageCount(), 1);

  KvCache cache;
  cache.layers.emplace_back(2, 8, pool);
  cache.layers.emplace_back(2, 8, pool);
  for (auto& l : cache.layers) appendPositions(l, 0, 5);
  EXPECT_EQ(cache.trim(2), 2);
  EXPECT_EQ(cache.layers[1].offset(), 3);
}

TEST(AttentionTest, MatchesDirectSoftmaxAttention) {
  const int heads = 4, kvHeads = 2, dim = 32, cached = 130;
  KvCacheLayer layer(kvHeads, dim);
  std::mt19937 rng(4);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> k(size_t(cached * kvHeads * dim)), v(k.size()), q(size_t(5 * heads * dim));
  for (auto& x : k) x = f16ToFloat(floatToF16(normal(rng)));
  for (auto& x : v) x = f16ToFloat(floatToF16(normal(rng)));
  for (auto& x : q) x = normal(rng);
  layer.append(k.data(), v.data(), cached, portableKernels().toF16);
  ThreadPool pool(8);
  std::vector<float> splitScratch(attentionSplitScratch(heads, dim));
  const float scale = 1.0f / std::sqrt(float(dim));
  // Five queries by (token, kv head) tasks; one query with its positions split over the pool.
  for (const int tokens : {5, 1}) {
    for (bool causal : {true, false}) {
      for (const KernelSet* kernels : {&portableKernels(), CpuFeatures::detected().hasAvx2Fma() ? avx2Kernels() : nullptr}) {
        if (!kernels) continue;
        SCOPED_TRACE(testing::Message() << kernels->name << (causal ? " causal" : " full") << " tokens " << tokens);
        std::vector<float> out(q.size());
        const int start = cached - tokens;  // the queries are the last cached positions
        attention(q.data(), tokens, start, heads, layer, scale, causal, out.data(), *kernels, pool,
                  tokens == 1 ? std::span<float>(splitScratch) : std::span<float>());
        for (int t = 0; t < tokens; ++t)
          for (int h = 0; h < heads; ++h) {
            const int kvh = h / (heads / kvHeads);
            const int visible = causal ? start + t + 1 : cached;
            std::vector<double> w(static_cast<size_t>(visible));
            double mx = -1e300, sum = 0;
            for (int p = 0; p < visible; ++p) {
              double s = 0;
              for (int d = 0; d < dim; ++d)
                s += double(q[size_t((t * heads + h) * dim + d)]) * k[size_t((p * kvHeads + kvh) * dim + d)];
              w[size_t(p)] = s * scale;
              mx = std::max(mx, w[size_t(p)]);
            }
            for (auto& x : w) sum += (x = std::exp(x - mx));
            for (int d = 0; d < dim; ++d) {
              double expected = 0;
              for (int p = 0; p < visible; ++p) expected += w[size_t(p)] / sum * v[size_t((p * kvHeads + kvh) * dim + d)];
              ASSERT_NEAR(out[size_t((t * heads + h) * dim + d)], expected, 1e-5) << t << " " << h << " " << d;
            }
          }
      }
    }
  }
}

TEST(OpsTest, NormsAndActivationsHaveTheirDefiningValues) {
  std::vector<float> x = {1, 2, 3, 4}, w = {1, 1, 1, 2}, b = {0, 0, 0, 1}, out(4);
  layerNorm(x.data(), w.data(), b.data(), 4, 0.0f, out.data());
  const float sd = std::sqrt(1.25f);
  EXPECT_NEAR(out[0], -1.5f / sd, 1e-6);
  EXPECT_NEAR(out[3], 2 * 1.5f / sd + 1, 1e-6);
  rmsNorm(x.data(), w.data(), 4, 0.0f, out.data());
  EXPECT_NEAR(out[3], 8 / std::sqrt(7.5f), 1e-6);

  std::vector<float> big = {1000.0f, 1001.0f, -1e30f};
  softmax(big.data(), 3);
  EXPECT_NEAR(big[1], 1 / (1 + std::exp(-1.0f)), 1e-6);
  EXPECT_EQ(big[2], 0.0f);

  float g[3] = {1.0f, -3.0f, 0.0f}, gt[3] = {1.0f, -3.0f, 0.0f}, s[1] = {2.0f};
  gelu(g, 3);
  geluTanh(gt, 3);
  silu(s, 1);
  EXPECT_NEAR(g[0], 0.8413447f, 1e-6);
  EXPECT_NEAR(g[1], -0.0040496f, 1e-6);
  EXPECT_NEAR(gt[0], 0.8411920f, 1e-6);
  EXPECT_EQ(g[2], 0.0f);
  EXPECT_NEAR(s[0], 2.0f / (1 + std::exp(-2.0f)), 1e-6);
}

// The first largest value wherever it falls against the lanes and blocks the search
// uses; NaNs never win over numbers.
TEST(OpsTest, ArgmaxFindsTheFirstLargestValue) {
  std::mt19937 rng(3);
  for (int n : {1, 15, 16, 17, 1023, 1024, 1025, 151936}) {
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = std::uniform_real_distribution<float>(-30, 30)(rng);
    for (int at : {0, n / 2, n - 1}) {
      v[size_t(at)] = 100;
      EXPECT_EQ(argmax(v.data(), n), int(std::max_element(v.begin(), v.end()) - v.begin())) << n << " " << at;
      v[size_t(at)] = -100;
    }
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> v(3000, 1.0f);
  v[2999] = v[1500] = v[7] = 5.0f;
  EXPECT_EQ(argmax(v.data(), 3000), 7);
  v.assign(3000, -inf);
  EXPECT_EQ(argmax(v.data(), 3000), 0);
  v[0] = nan;
  v[2048] = -3.0f;
  EXPECT_EQ(argmax(v.data(), 3000), 2048);
  v.assign(20, -1.0f);
  v[4] = -0.0f;
  v[9] = 0.0f;
  EXPECT_EQ(argmax(v.data(), 20), 4);
}

}  // namespace
}  // namespace parlix::inference
