// Every buffer a forward pass needs, allocated once from the model's sizes.
#pragma once

#include <vector>

#include "Inference/Core/WeightMatrix.h"
#include "Inference/LM/Qwen3Config.h"

namespace parlix::inference {

// Scratch of one forward pass at a time, for batches of up to maxBatch tokens. Owned by
// the caller of the model; not thread-safe.
struct Workspace {
  static Workspace forModel(const Qwen3Config& config, int maxBatch, bool allLogits = false);

  int maxBatch = 0;
  bool allLogits = false;
  std::vector<float> x, normed, q, k, v, attn, proj, gate, up, act;
  std::vector<float> cos, sin;
  std::vector<float> attentionSplit;  // partial softmax states of a split decode step
  std::vector<float> logits;  // vocab floats, or maxBatch × vocab with allLogits
  ActivationScratch activations;
};

}  // namespace parlix::inference
