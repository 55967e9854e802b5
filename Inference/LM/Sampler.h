// Picks the next token from logits: repetition penalty, temperature, top-k, top-p, min-p.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace parlix::inference {

struct SamplingParameters {
  float temperature = 0.0f;  // ≤ 0: greedy (the highest logit)
  float topP = 1.0f;         // keep the most likely tokens whose probabilities reach topP
  int topK = 0;              // 0: off
  float minP = 0.0f;         // drop tokens below minP × the top probability
  float repetitionPenalty = 1.0f;
  int repetitionContextSize = 20;  // how many recent tokens the penalty looks at
  std::optional<uint64_t> seed;    // fixed seed for reproducible sampling
};

// One generation's sampler; its buffers are sized once for the vocabulary. Not thread-safe.
class Sampler {
 public:
  Sampler(int vocabSize, const SamplingParameters& parameters);

  // logits (vocabSize values) are modified. recent: the tokens the repetition penalty
  // considers, most recent last (each counted once however often it appears).
  int32_t sample(float* logits, std::span<const int32_t> recent);

 private:
  int vocab_;
  SamplingParameters params_;
  std::mt19937_64 rng_;
  std::vector<int32_t> order_;
  std::vector<float> probs_;
  std::vector<uint8_t> seen_;
};

}  // namespace parlix::inference
