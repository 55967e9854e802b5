// bench_lm: prefill and decode speed of a random 4-bit Qwen3-0.6B-shaped model on 1
// thread and on all cores, beside the bound that memory bandwidth sets on decoding
// (weight bytes per token ÷ streaming-read bandwidth, measured here too). That bound
// counts the weights only, so the headline decode figures start from an empty cache,
// where the key-value reads are small; decoding after the 512-token prompt is printed
// too, with a bound that also counts the key-value bytes each of its tokens reads.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Inference/Core/Ops.h"
#include "Inference/Core/ThreadPool.h"
#include "Inference/LM/Qwen3Model.h"
#include "bench/lm/BenchSupport.h"
#include "bench/lm/RandomModel.h"

namespace {

using namespace parlix::inference;
using namespace parlix::inference::bench;
using Clock = std::chrono::steady_clock;

constexpr int kPromptTokens = 512;
constexpr int kDecodeTokens = 64;
constexpr int kDecodeTokens1Thread = 16;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Decodes `steps` tokens greedily after what cache holds; returns tokens per second.
double decode(const Qwen3Model& model, KvCache cache, Workspace& ws, int32_t first, int steps) {
  int32_t token = first;
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    const int32_t next[1] = {token};
    const float* logits = model.forward(next, cache, ws, Qwen3Model::Logits::last);
    token = argmax(logits, model.config().vocabSize);
  }
  return steps / seconds(start);
}

// A buffer far larger than the caches that every thread sums its slices of: the rate at
// which this machine streams memory into the cores. The best of several passes counts.
class StreamingRead {
 public:
  explicit StreamingRead(size_t bytes) : buffer_(bytes / 8) {
    for (size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = i * 0x9e3779b97f4a7c15ull;
  }
  ~StreamingRead() {
    uint64_t checksum = 0;
    for (uint64_t s : sums_) checksum ^= s;
    if (checksum == 42) std::printf(" ");  // keeps the reads from being optimised away
  }

  // One timed pass; returns the best rate so far in GB/s.
  double pass(ThreadPool& pool) {
    const int slices = pool.size() * 4;
    sums_.resize(static_cast<size_t>(slices));
    const auto start = Clock::now();
    pool.parallelFor(slices, [&](int s) {
      const size_t begin = buffer_.size() * size_t(s) / size_t(slices);
      const size_t end = buffer_.size() * size_t(s + 1) / size_t(slices);
      uint64_t acc[8] = {};
      size_t i = begin;
      for (; i + 8 <= end; i += 8)
        for (int k = 0; k < 8; ++k) acc[k] += buffer_[i + size_t(k)];
      for (; i < end; ++i) acc[0] += buffer_[i];
      uint64_t total = 0;
      for (uint64_t a : acc) total += a;
      sums_[size_t(s)] ^= total;
    });
    best_ = std::max(best_, double(buffer_.size() * 8) / seconds(start) / 1e9);
    return best_;
  }

 private:
  std::vector<uint64_t> buffer_;
  std::vector<uint64_t> sums_;
  double best_ = 0;
};

}  // namespace

int main() {
  const ScratchFolder scratch("parlix-bench-lm");
  if (scratch.path().empty()) return 1;
  const std::filesystem::path dir = scratch.path();

  std::printf("machine: %d CPUs, load average %s at start\n", ThreadPool::machineThreads(), loadAverage().c_str());
  auto start = Clock::now();
  bench::writeRandomModel(dir, bench::ModelShape{}, 20261217);
  std::printf("model: random 4-bit Qwen3-0.6B shape, %.0f MB written in %.1f s\n",
              double(std::filesystem::file_size(dir / "model.safetensors")) / 1e6, seconds(start));

  ThreadPool& pool = ThreadPool::shared();
  const auto model = Qwen3Model::load(dir, pool);
  const int vocab = model->config().vocabSize;
  const double weightMb = double(model->weightBytesPerToken()) / 1e6;
  std::printf("kernels: %s, threads: %d, weight bytes per decoded token: %.1f MB\n", model->kernels().name,
              pool.size(), weightMb);

  std::mt19937 rng(7);
  std::vector<int32_t> prompt(kPromptTokens);
  for (auto& t : prompt) t = int32_t(rng() % uint32_t(vocab));
  Workspace ws = model->newWorkspace(kPromptTokens);
  {
    // Fault every weight page in before timing anything.
    KvCache warm = model->newCache();
    model->forward(std::span(prompt).first(4), warm, ws, Qwen3Model::Logits::last);
  }

  double prefillTokS = 0;
  KvCache prefilled = model->newCache();
  int32_t first = 0;
  for (int run = 0; run < 2; ++run) {
    KvCache cache = model->newCache();
    start = Clock::now();
    const float* logits = model->forward(prompt, cache, ws, Qwen3Model::Logits::last);
    prefillTokS = std::max(prefillTokS, kPromptTokens / seconds(start));
    first = argmax(logits, vocab);
    prefilled = std::move(cache);
  }
  std::printf("prefill: %d tokens at %.1f tok/s\n", kPromptTokens, prefillTokS);

  // The streaming-read passes run between the decoding runs, so that the bound and the
  // speed it is compared with are measured under the same conditions on this machine.
  // The buffer stays resident throughout; the peak below leaves it out.
  Workspace step = model->newWorkspace(1);
  const double peakBeforeMb = statusMb("VmHWM");
  const double rssBeforeMb = statusMb("VmRSS");
  double decodeTokS = 0, afterPromptTokS = 0, bandwidth = 0, peakMb = 0;
  {
    StreamingRead stream(size_t(1) << 30);
    const double streamMb = statusMb("VmRSS") - rssBeforeMb;
    for (int run = 0; run < 3; ++run) {
      decodeTokS = std::max(decodeTokS, decode(*model, model->newCache(), step, first, kDecodeTokens));
      bandwidth = stream.pass(pool);
      afterPromptTokS = std::max(afterPromptTokS, decode(*model, prefilled.copy(), step, first, kDecodeTokens));
      bandwidth = stream.pass(pool);
    }
    // Before the 1-thread model maps the weights a second time.
    peakMb = std::max(peakBeforeMb, statusMb("VmHWM") - streamMb);
  }
  // f16 keys and values of every layer, read for every position before the token; the
  // tokens after the prompt read, on average, those of this many positions.
  const Qwen3Config& c = model->config();
  const double kvBytesPerPosition = double(c.layers) * c.kvHeads * c.headDim * 2 * 2;
  const double afterPromptKvMb = kvBytesPerPosition * (kPromptTokens + kDecodeTokens / 2) / 1e6;
  std::printf("decode: %d tokens from an empty cache at %.1f tok/s (%d threads)\n", kDecodeTokens, decodeTokS,
              pool.size());
  std::printf("decode: %d tokens after the prompt at %.1f tok/s (%d threads), each reading %.1f MB of keys and "
              "values besides the weights\n",
              kDecodeTokens, afterPromptTokS, pool.size(), afterPromptKvMb);

  ThreadPool single(1);
  const auto model1 = Qwen3Model::load(dir, single);
  Workspace step1 = model1->newWorkspace(1);
  const double decode1TokS = decode(*model1, model1->newCache(), step1, first, kDecodeTokens1Thread);
  std::printf("decode: %d tokens from an empty cache at %.1f tok/s (1 thread)\n", kDecodeTokens1Thread, decode1TokS);

  double bandwidth1 = 0;
  {
    StreamingRead stream(size_t(1) << 29);
    for (int pass = 0; pass < 6; ++pass) bandwidth1 = stream.pass(single);
  }
  const double boundTokS = bandwidth * 1e3 / weightMb;
  const double afterPromptBoundTokS = bandwidth * 1e3 / (weightMb + afterPromptKvMb);
  std::printf("streaming read: %.1f GB/s on %d threads, %.1f GB/s on 1 thread (1-thread bound %.1f tok/s)\n",
              bandwidth, pool.size(), bandwidth1, bandwidth1 * 1e3 / weightMb);
  std::printf("after the prompt: bound %.1f tok/s counting the key-value reads too, decode at %.3f of it\n",
              afterPromptBoundTokS, afterPromptTokS / afterPromptBoundTokS);

  std::printf("machine: load average %s at end\n", loadAverage().c_str());
  std::printf("prefill_tok_s: %.1f\n", prefillTokS);
  std::printf("decode_tok_s: %.1f\n", decodeTokS);
  std::printf("decode_tok_s_1thread: %.1f\n", decode1TokS);
  std::printf("bandwidth_bound_tok_s: %.1f\n", boundTokS);
  std::printf("decode_fraction_of_bound: %.3f\n", decodeTokS / boundTokS);
  std::printf("peak_rss_mb: %.0f\n", peakMb);
  return 0;
}
