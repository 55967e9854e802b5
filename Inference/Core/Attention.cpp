// Attention as a running softmax over cache pages, one task per (token, kv head).
#include "Inference/Core/Attention.h"

#include <algorithm>
#include <cmath>
#include <cassert>
#include <cstring>
#include <limits>

namespace parlix::inference {
namespace {
constexpr int kMaxGroup = 32;
// Part boundaries fall on multiples of this many positions, so the kernels' blocks of
// eight stay whole.
constexpr int kPartAlign = 16;

// One query over the cache, its positions split into parts that separate tasks fold; the
// partial softmax states are then merged.
void splitAttention(const float* q, int limit, int heads, const KvCacheLayer& cache, float scale, float* out,
                    const KernelSet& kernels, ThreadPool& pool, int parts, float* scratch) {
  const int kvHeads = cache.kvHeads();
  const int headDim = cache.headDim();
  const int group = heads / kvHeads;
  const size_t stride = attentionStateFloats(headDim);
  pool.parallelFor(kvHeads * parts, [&](int task) {
    const int kvh = task / parts, part = task % parts;
    int begin, end;
    partRange(limit, parts, part, begin, end);
    const int h = kvh * group;
    attendPart(q + size_t(h) * size_t(headDim), group, cache, kvh, begin, end, scale, kernels,
               scratch + (size_t(h) * size_t(parts) + size_t(part)) * stride, size_t(parts) * stride);
  });
  for (int h = 0; h < heads; ++h)
    mergeParts(scratch + size_t(h) * size_t(parts) * stride, parts, headDim, out + size_t(h) * size_t(headDim));
}

}  // namespace

size_t attentionSplitScratch(int heads, int headDim) {
  return size_t(heads) * size_t(kMaxAttentionParts) * attentionStateFloats(headDim);
}

int attentionParts(int limit, int kvHeads, int threads) {
  // About two tasks per thread, so uneven progress of the threads evens out; no part
  // shorter than a couple of alignment steps.
  constexpr int perThread = 2;
  const int wanted = (perThread * threads + kvHeads - 1) / kvHeads;
  return std::max(1, std::min({kMaxAttentionParts, wanted, limit / (2 * kPartAlign)}));
}

void partRange(int limit, int parts, int part, int& begin, int& end) {
  const int steps = (limit + kPartAlign - 1) / kPartAlign;
  begin = std::min(limit, steps * part / parts * kPartAlign);
  end = part + 1 == parts ? limit : std::min(limit, steps * (part + 1) / parts * kPartAlign);
}

// Folds n positions of k and v into `heads` query heads, two at a time where it can.
void foldHeads(const float* q, int heads, const uint16_t* k, const uint16_t* v, int n, int headDim, float scale,
               const KernelSet& kernels, float* scores, float* maxScore, float* sumExp, float* acc, size_t accStride) {
  int i = 0;
  for (; i + 2 <= heads; i += 2)
    kernels.attendF16Pair(q + size_t(i) * size_t(headDim), k, v, n, headDim, scale, scores, maxScore + i, sumExp + i,
                          acc + size_t(i) * accStride, accStride);
  if (i < heads)
    kernels.attendF16(q + size_t(i) * size_t(headDim), k, v, n, headDim, scale, scores, maxScore[i], sumExp[i],
                      acc + size_t(i) * accStride);
}

void attendPart(const float* q, int heads, const KvCacheLayer& cache, int kvHead, int begin, int end, float scale,
                const KernelSet& kernels, float* states, size_t stateStride) {
  assert(heads <= kMaxGroup);
  const int headDim = cache.headDim();
  float maxScore[kMaxGroup], sumExp[kMaxGroup];
  float scores[2 * kKvPage];
  for (int i = 0; i < heads; ++i) {
    maxScore[i] = -std::numeric_limits<float>::infinity();
    sumExp[i] = 0;
    std::memset(states + size_t(i) * stateStride, 0, sizeof(float) * size_t(headDim));
  }
  for (int at = begin; at < end;) {
    const int page = at / kKvPage, slot = at % kKvPage;
    const int n = std::min(kKvPage - slot, end - at);
    const size_t skip = size_t(slot) * size_t(headDim);
    foldHeads(q, heads, cache.keys(page, kvHead) + skip, cache.values(page, kvHead) + skip, n, headDim, scale, kernels,
              scores, maxScore, sumExp, states, stateStride);
    at += n;
  }
  for (int i = 0; i < heads; ++i) {
    states[size_t(i) * stateStride + size_t(headDim)] = maxScore[i];
    states[size_t(i) * stateStride + size_t(headDim) + 1] = sumExp[i];
  }
}

void mergeParts(const float* states, int parts, int headDim, float* out) {
  const size_t stride = attentionStateFloats(headDim);
  float maxScore = -std::numeric_limits<float>::infinity();
  for (int part = 0; part < parts; ++part) maxScore = std::max(maxScore, states[size_t(part) * stride + size_t(headDim)]);
  std::memset(out, 0, sizeof(float) * size_t(headDim));
  float total = 0;
  for (int part = 0; part < parts; ++part) {
    const float* state = states + size_t(part) * stride;
    // An empty part (no positions) has maximum −inf and weighs nothing.
    if (state[headDim + 1] == 0) continue;
    const float weight = std::exp(state[headDim] - maxScore);
    total += weight * state[headDim + 1];
    for (int d = 0; d < headDim; ++d) out[d] += weight * state[d];
  }
  const float inv = total > 0 ? 1.0f / total : 0.0f;
  for (int d = 0; d < headDim; ++d) out[d] *= inv;
}

void attention(const float* q, int tokens, int startPos, int heads, const KvCacheLayer& cache, float scale,
               bool causal, float* out, const KernelSet& kernels, ThreadPool& pool, std::span<float> splitScratch) {
  const int kvHeads = cache.kvHeads();
  const int headDim = cache.headDim();
  const int group = heads / kvHeads;
  assert(heads % kvHeads == 0 && group <= kMaxGroup && "checked when the model loads");
  if (tokens == 1 && splitScratch.size() >= attentionSplitScratch(heads, headDim)) {
    const int limit = causal ? std::min(cache.offset(), startPos + 1) : cache.offset();
    const int parts = attentionParts(limit, kvHeads, pool.size());
    if (parts > 1) {
      splitAttention(q, limit, heads, cache, scale, out, kernels, pool, parts, splitScratch.data());
      return;
    }
  }
  pool.parallelFor(tokens * kvHeads, [&](int task) {
    const int t = task / kvHeads;
    const int kvh = task % kvHeads;
    const int limit = causal ? std::min(cache.offset(), startPos + t + 1) : cache.offset();
    float maxScore[kMaxGroup], sumExp[kMaxGroup];
    float scores[2 * kKvPage];
    for (int g = 0; g < group; ++g) {
      maxScore[g] = -std::numeric_limits<float>::infinity();
      sumExp[g] = 0;
      std::memset(out + (size_t(t) * size_t(heads) + size_t(kvh * group + g)) * size_t(headDim), 0,
                  sizeof(float) * size_t(headDim));
    }
    for (int page = 0; page * kKvPage < limit; ++page) {
      const int n = std::min(kKvPage, limit - page * kKvPage);
      const uint16_t* k = cache.keys(page, kvh);
      const uint16_t* v = cache.values(page, kvh);
      const size_t at = (size_t(t) * size_t(heads) + size_t(kvh * group)) * size_t(headDim);
      foldHeads(q + at, group, k, v, n, headDim, scale, kernels, scores, maxScore, sumExp, out + at, size_t(headDim));
    }
    for (int g = 0; g < group; ++g) {
      float* o = out + (size_t(t) * size_t(heads) + size_t(kvh * group + g)) * size_t(headDim);
      const float inv = sumExp[g] > 0 ? 1.0f / sumExp[g] : 0.0f;
      for (int d = 0; d < headDim; ++d) o[d] *= inv;
    }
  });
}

}  // namespace parlix::inference
