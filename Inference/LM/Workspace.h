// Every buffer a forward pass needs, allocated once from the model's sizes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Inference/Core/WeightMatrix.h"
#include "Inference/LM/Qwen3Config.h"

namespace parlix::inference {

// One thread's private copy of the input of a decode phase: the normalised values and the
// quantised forms the phase's matrices read, made by the thread's first task of the phase
// so that no phase waits for one thread to prepare them. Used by its own thread only.
struct alignas(64) DecodeSlot {
  std::vector<float> values;
  ActivationScratch natural, paired;
  std::vector<float> query;  // one query head, normalised and rotated
  int64_t stamp = -1;        // the phase the contents belong to
  bool hasNatural = false, hasPaired = false;

  // The phase input for stamp: source, normalised with weight when weight is not null.
  const float* input(int64_t phase, const float* source, const float* weight, int n, float eps);
  // The quantised form of the current input that w reads.
  Q8Activations quantized(const WeightMatrix& w, const float* input);
};

// Scratch of one forward pass at a time, for batches of up to maxBatch tokens, on a pool
// of up to `threads` threads. Owned by the caller of the model; not thread-safe.
struct Workspace {
  // logitRows: how many trailing tokens' logits a forward pass may return (maxBatch with
  // allLogits, else 1 unless given).
  static Workspace forModel(const Qwen3Config& config, int maxBatch, bool allLogits = false, int threads = 1,
                            int logitRows = 1);

  int maxBatch = 0;
  bool allLogits = false;
  int logitRows = 1;
  std::vector<float> x, normed, q, k, v, attn, proj, gate, up, act;
  std::vector<float> cos, sin;
  std::vector<float> attentionSplit;  // partial softmax states of a split decode step
  // Counters through which the task that finishes the last piece of something finishes
  // it for all: per kv head, the attention parts done in this decode step (reset by each
  // step); per 64 values of the down projection's input, the 16-row feed-forward runs
  // done (never reset: every step adds each run once, so the task that brings a block's
  // count to a multiple of its run count completes the block).
  struct alignas(64) Counter {
    std::atomic<uint64_t> value{0};
  };
  std::unique_ptr<Counter[]> attentionPartsDone;
  std::unique_ptr<Counter[]> downInputRuns;
  std::vector<float> logits;  // logitRows × vocab floats
  ActivationScratch activations;
  std::vector<DecodeSlot> slots;  // one per thread of a decode step
  int64_t decodePhase = 0;        // stamps the phases of decode steps
};

}  // namespace parlix::inference
