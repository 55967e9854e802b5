// Scaled dot-product attention with grouped-query heads over a key-value cache layer.
#pragma once

#include <span>

#include "Inference/Core/Kernels.h"
#include "Inference/Core/KvCache.h"
#include "Inference/Core/ThreadPool.h"

namespace parlix::inference {

// Attention of `tokens` queries whose keys and values the cache already holds, the first
// at position startPos. q and out hold tokens × heads × headDim floats; query head h
// reads kv head h / (heads / kvHeads). Causal: a query sees the positions up to its own;
// otherwise every cached position. scale multiplies q·k (usually 1/sqrt(headDim)).
// With a single query, splitScratch (attentionSplitScratch floats) lets the positions be
// split over more threads than there are kv heads. Runs on the pool; allocates nothing.
// Inference pool.
void attention(const float* q, int tokens, int startPos, int heads, const KvCacheLayer& cache, float scale,
               bool causal, float* out, const KernelSet& kernels, ThreadPool& pool,
               std::span<float> splitScratch = {});

// Floats of scratch that let a single query's attention use the whole pool.
size_t attentionSplitScratch(int heads, int headDim);

// A single query's attention in parts that separate tasks fold, for decoding, where the
// kv heads alone are fewer than the threads. Positions [0, limit) are cut into `parts`
// runs (partRange); attendPart folds one run of one kv head into the partial states of
// the query heads that read it (each: headDim weighted value sums, then the running
// maximum and the sum of exponentials: attentionStateFloats); mergeParts combines a
// head's states, one per part, into its output.
constexpr int kMaxAttentionParts = 16;
inline size_t attentionStateFloats(int headDim) { return size_t(headDim) + 2; }
// How many parts suit a query over `limit` positions on `threads` threads.
int attentionParts(int limit, int kvHeads, int threads);
void partRange(int limit, int parts, int part, int& begin, int& end);
// q holds `heads` query heads (headDim apart); head i's state is at states + i·stateStride.
void attendPart(const float* q, int heads, const KvCacheLayer& cache, int kvHead, int begin, int end, float scale,
                const KernelSet& kernels, float* states, size_t stateStride);
void mergeParts(const float* states, int parts, int headDim, float* out);

}  // namespace parlix::inference
