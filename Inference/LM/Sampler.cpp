// Token sampling without per-token allocation.
#include "Inference/LM/Sampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Inference/Core/Ops.h"

namespace parlix::inference {
namespace {
// Top-p first sorts only this many candidates; it sorts everything only when they are
// not enough to reach p.
constexpr int kFirstSort = 256;
}  // namespace

Sampler::Sampler(int vocabSize, const SamplingParameters& parameters)
    : vocab_(vocabSize),
      params_(parameters),
      rng_(parameters.seed ? *parameters.seed : std::random_device{}()),
      order_(size_t(vocabSize)),
      probs_(size_t(vocabSize)),
      seen_(size_t(vocabSize), 0) {}

int32_t Sampler::sample(float* logits, std::span<const int32_t> recent) {
  if (params_.repetitionPenalty != 1.0f && params_.repetitionContextSize > 0) {
    const size_t window = std::min(recent.size(), size_t(params_.repetitionContextSize));
    const auto tail = recent.subspan(recent.size() - window);
    for (int32_t t : tail) {
      if (t < 0 || t >= vocab_ || seen_[size_t(t)]) continue;
      seen_[size_t(t)] = 1;
      float& l = logits[t];
      l = l > 0 ? l / params_.repetitionPenalty : l * params_.repetitionPenalty;
    }
    for (int32_t t : tail)
      if (t >= 0 && t < vocab_) seen_[size_t(t)] = 0;
  }
  if (params_.temperature <= 0.0f) return int32_t(argmax(logits, vocab_));

  const float invT = 1.0f / params_.temperature;
  const float maxLogit = logits[argmax(logits, vocab_)];
  double total = 0;
  for (int i = 0; i < vocab_; ++i) {
    probs_[size_t(i)] = std::exp((logits[i] - maxLogit) * invT);
    total += probs_[size_t(i)];
  }
  const float invTotal = float(1.0 / total);
  for (float& p : probs_) p *= invTotal;

  auto byProb = [&](int32_t a, int32_t b) { return probs_[size_t(a)] > probs_[size_t(b)] || (probs_[size_t(a)] == probs_[size_t(b)] && a < b); };
  std::iota(order_.begin(), order_.end(), 0);
  int n = vocab_;
  const float floor = params_.minP * probs_[size_t(argmax(probs_.data(), vocab_))];
  bool sorted = false;
  if (params_.topK > 0 && params_.topK < vocab_) {
    n = params_.topK;
    std::nth_element(order_.begin(), order_.begin() + n, order_.end(), byProb);
    std::sort(order_.begin(), order_.begin() + n, byProb);
    sorted = true;
  } else {
    if (params_.minP > 0.0f)
      n = int(std::partition(order_.begin(), order_.end(), [&](int32_t t) { return probs_[size_t(t)] >= floor; }) -
              order_.begin());
    if (params_.topP < 1.0f) {
      const int m = std::min(n, kFirstSort);
      std::nth_element(order_.begin(), order_.begin() + m, order_.begin() + n, byProb);
      std::sort(order_.begin(), order_.begin() + m, byProb);
      double head = 0;
      for (int i = 0; i < m; ++i) head += probs_[size_t(order_[size_t(i)])];
      if (head >= params_.topP) n = m;
      else std::sort(order_.begin(), order_.begin() + n, byProb);
      sorted = true;
    }
  }
  if (sorted) {
    // order_[0, n) is sorted by probability, highest first: apply min-p and top-p.
    double cumulative = 0;
    int keep = 0;
    while (keep < n) {
      const float p = probs_[size_t(order_[size_t(keep)])];
      if (keep > 0 && p < floor) break;
      cumulative += p;
      ++keep;
      if (cumulative >= params_.topP) break;
    }
    n = keep;
  }
  double mass = 0;
  for (int i = 0; i < n; ++i) mass += probs_[size_t(order_[size_t(i)])];
  std::uniform_real_distribution<double> uniform(0.0, mass);
  double r = uniform(rng_);
  for (int i = 0; i < n; ++i) {
    r -= probs_[size_t(order_[size_t(i)])];
    if (r <= 0) return order_[size_t(i)];
  }
  return order_[size_t(n - 1)];
}

}  // namespace parlix::inference
