// Decoding tokens after a prefilled prompt, with an optional guess of what follows that
// is checked in one batch instead of token by token.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Inference/LM/Qwen3Model.h"
#include "Inference/LM/Sampler.h"

namespace parlix::inference {

// How sure the model was of one chosen token: the two highest logits and their ids.
struct TokenChoice {
  int32_t top1 = 0, top2 = 0;
  float top1Logit = 0, top2Logit = 0;
  float margin() const { return top1Logit - top2Logit; }
};
TokenChoice tokenChoice(const float* logits, int vocab);

struct ContinuationOptions {
  int maxTokens = 256;
  SamplingParameters sampling;
  std::span<const int32_t> stopTokens;
  // Tokens expected to come next (such as the previous decode's answer). When sampling is
  // greedy with no repetition penalty, runs of them are fed in one forward pass and kept
  // as far as the model picks the same tokens; the result is exactly that of decoding one
  // token at a time.
  std::span<const int32_t> draft;
  int maxDraftBatch = 16;  // at most ws.logitRows − 1
  bool recordChoices = false;
  const std::atomic<bool>* cancel = nullptr;
  // Called with each kept token; false stops (the token is kept).
  std::function<bool(int32_t)> onToken;
};

struct Continuation {
  std::vector<int32_t> tokens;       // stop token excluded
  std::vector<TokenChoice> choices;  // per token, when recorded
  bool stopped = false;              // a stop token ended it
  bool reachedLimit = false;         // maxTokens ended it
  int forwardPasses = 0;
};

// Continues after the prompt that `cache` holds, starting from `logits` (its last
// position's, vocabSize floats; copied first). The cache ends holding every kept token
// but the last. Throws InferenceCancelled when cancel is set (the cache then holds whole
// tokens). Inference pool.
Continuation continueDecoding(const Qwen3Model& model, KvCache& cache, Workspace& ws, const float* logits,
                              const ContinuationOptions& options);

}  // namespace parlix::inference
