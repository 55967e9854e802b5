// Attention as a running softmax over cache pages, one task per (token, kv head).
#include "Inference/Core/Attention.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

namespace parlix::inference {
namespace {
constexpr int kMaxGroup = 32;
}

void attention(const float* q, int tokens, int startPos, int heads, const KvCacheLayer& cache, float scale,
               bool causal, float* out, const KernelSet& kernels, ThreadPool& pool) {
  const int kvHeads = cache.kvHeads();
  const int headDim = cache.headDim();
  const int group = heads / kvHeads;
  assert(heads % kvHeads == 0 && group <= kMaxGroup && "checked when the model loads");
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
