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
constexpr int kMaxSplits = 8;

// One query over the cache, its positions split into runs that separate tasks fold; the
// partial softmax states are then merged. For decoding, where kv heads alone are fewer
// than the threads.
void splitAttention(const float* q, int limit, int heads, const KvCacheLayer& cache, float scale, float* out,
                    const KernelSet& kernels, ThreadPool& pool, int splits, float* scratch) {
  const int kvHeads = cache.kvHeads();
  const int headDim = cache.headDim();
  const int group = heads / kvHeads;
  const int pages = (limit + kKvPage - 1) / kKvPage;
  const size_t stride = size_t(headDim) + 2;  // acc, then max and sum
  pool.parallelFor(kvHeads * splits, [&](int task) {
    const int kvh = task / splits, part = task % splits;
    const int firstPage = pages * part / splits, endPage = pages * (part + 1) / splits;
    float scores[kKvPage];
    for (int g = 0; g < group; ++g) {
      const int h = kvh * group + g;
      float* state = scratch + (size_t(h) * size_t(splits) + size_t(part)) * stride;
      float maxScore = -std::numeric_limits<float>::infinity(), sumExp = 0;
      std::memset(state, 0, sizeof(float) * size_t(headDim));
      for (int page = firstPage; page < endPage; ++page) {
        const int n = std::min(kKvPage, limit - page * kKvPage);
        kernels.attendF16(q + size_t(h) * size_t(headDim), cache.keys(page, kvh), cache.values(page, kvh), n,
                          headDim, scale, scores, maxScore, sumExp, state);
      }
      state[headDim] = maxScore;
      state[headDim + 1] = sumExp;
    }
  });
  for (int h = 0; h < heads; ++h) {
    const float* states = scratch + size_t(h) * size_t(splits) * stride;
    float maxScore = -std::numeric_limits<float>::infinity();
    for (int part = 0; part < splits; ++part) maxScore = std::max(maxScore, states[size_t(part) * stride + size_t(headDim)]);
    float* o = out + size_t(h) * size_t(headDim);
    std::memset(o, 0, sizeof(float) * size_t(headDim));
    float total = 0;
    for (int part = 0; part < splits; ++part) {
      const float* state = states + size_t(part) * stride;
      const float weight = std::exp(state[headDim] - maxScore);
      total += weight * state[headDim + 1];
      for (int d = 0; d < headDim; ++d) o[d] += weight * state[d];
    }
    const float inv = total > 0 ? 1.0f / total : 0.0f;
    for (int d = 0; d < headDim; ++d) o[d] *= inv;
  }
}

}  // namespace

size_t attentionSplitScratch(int heads, int headDim) {
  return size_t(heads) * size_t(kMaxSplits) * (size_t(headDim) + 2);
}

void attention(const float* q, int tokens, int startPos, int heads, const KvCacheLayer& cache, float scale,
               bool causal, float* out, const KernelSet& kernels, ThreadPool& pool, std::span<float> splitScratch) {
  const int kvHeads = cache.kvHeads();
  const int headDim = cache.headDim();
  const int group = heads / kvHeads;
  assert(heads % kvHeads == 0 && group <= kMaxGroup && "checked when the model loads");
  if (tokens == 1 && splitScratch.size() >= attentionSplitScratch(heads, headDim)) {
    const int limit = causal ? std::min(cache.offset(), startPos + 1) : cache.offset();
    const int pages = (limit + kKvPage - 1) / kKvPage;
    // About four tasks per thread, so uneven progress of the threads evens out.
    const int splits = std::min({kMaxSplits, pages, (4 * pool.size() + kvHeads - 1) / kvHeads});
    if (splits > 1) {
      splitAttention(q, limit, heads, cache, scale, out, kernels, pool, splits, splitScratch.data());
      return;
    }
  }
  pool.parallelFor(tokens * kvHeads, [&](int task) {
    const int t = task / kvHeads;
    const int kvh = task % kvHeads;
    const int limit = causal ? std::min(cache.offset(), startPos + t + 1) : cache.offset();
    float maxScore[kMaxGroup], sumExp[kMaxGroup];
    float scores[kKvPage];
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
      for (int g = 0; g < group; ++g) {
        const size_t at = (size_t(t) * size_t(heads) + size_t(kvh * group + g)) * size_t(headDim);
        kernels.attendF16(q + at, k, v, n, headDim, scale, scores, maxScore[g], sumExp[g], out + at);
      }
    }
    for (int g = 0; g < group; ++g) {
      float* o = out + (size_t(t) * size_t(heads) + size_t(kvh * group + g)) * size_t(headDim);
      const float inv = sumExp[g] > 0 ? 1.0f / sumExp[g] : 0.0f;
      for (int d = 0; d < headDim; ++d) o[d] *= inv;
    }
  });
}

}  // namespace parlix::inference
