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

}  // namespace parlix::inference
