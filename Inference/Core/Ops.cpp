// Reference implementations of the small per-vector operations.
#include "Inference/Core/Ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parlix::inference {

void rmsNorm(const float* x, const float* weight, int n, float eps, float* out) {
  // Eight running sums: one would make every addition wait for the one before, and a
  // decode step normalises a whole hidden vector on every thread at the start of a phase.
  double lanes[8] = {};
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) lanes[k] += double(x[i + k]) * double(x[i + k]);
  for (; i < n; ++i) lanes[0] += double(x[i]) * double(x[i]);
  const double ss = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  const float inv = float(1.0 / std::sqrt(ss / n + double(eps)));
  for (int i = 0; i < n; ++i) out[i] = x[i] * inv * weight[i];
}

void layerNorm(const float* x, const float* weight, const float* bias, int n, float eps, float* out) {
  double mean = 0;
  for (int i = 0; i < n; ++i) mean += x[i];
  mean /= n;
  double var = 0;
  for (int i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
  var /= n;
  const double inv = 1.0 / std::sqrt(var + double(eps));
  for (int i = 0; i < n; ++i) {
    const float v = float((x[i] - mean) * inv) * weight[i];
    out[i] = bias ? v + bias[i] : v;
  }
}

void applyRope(float* head, const float* cos, const float* sin, int headDim) {
  const int half = headDim / 2;
  for (int i = 0; i < half; ++i) {
    const float a = head[i], b = head[i + half];
    head[i] = a * cos[i] - b * sin[i];
    head[i + half] = b * cos[i] + a * sin[i];
  }
}

void softmax(float* x, int n) {
  if (n <= 0) return;
  const float m = *std::max_element(x, x + n);
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    x[i] = std::exp(x[i] - m);
    sum += x[i];
  }
  const float inv = float(1.0 / sum);
  for (int i = 0; i < n; ++i) x[i] *= inv;
}

void silu(float* x, int n) {
  for (int i = 0; i < n; ++i) x[i] = x[i] / (1.0f + std::exp(-x[i]));
}

void gelu(float* x, int n) {
  for (int i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void geluTanh(float* x, int n) {
  for (int i = 0; i < n; ++i) {
    const float v = x[i];
    x[i] = 0.5f * v * (1.0f + std::tanh(0.7978845608028654f * (v + 0.044715f * v * v * v)));
  }
}

void addInPlace(float* x, const float* y, int n) {
  for (int i = 0; i < n; ++i) x[i] += y[i];
}

int argmax(const float* values, int n) {
  // The largest value of each block, kept in independent lanes (the comparison is the
  // processor's max instruction), then the first index holding it in its block.
  constexpr int kBlock = 1024, kLanes = 16;
  const float none = -std::numeric_limits<float>::infinity();
  float best = none;
  int bestBlock = -1;
  for (int b = 0; b < n; b += kBlock) {
    const int e = std::min(n, b + kBlock);
    float lanes[kLanes];
    std::fill(lanes, lanes + kLanes, none);
    int i = b;
    for (; i + kLanes <= e; i += kLanes)
      for (int k = 0; k < kLanes; ++k) lanes[k] = values[i + k] > lanes[k] ? values[i + k] : lanes[k];
    float blockBest = none;
    for (float v : lanes) blockBest = v > blockBest ? v : blockBest;
    for (; i < e; ++i) blockBest = values[i] > blockBest ? values[i] : blockBest;
    if (blockBest > best) {
      best = blockBest;
      bestBlock = b;
    }
  }
  if (bestBlock < 0) return 0;
  int i = bestBlock;
  while (!(values[i] == best)) ++i;
  return i;
}

}  // namespace parlix::inference
