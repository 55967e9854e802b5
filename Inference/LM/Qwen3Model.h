// The Qwen3 decoder: weights checked against their layout at load, and the forward pass.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Inference/Core/BufferPool.h"
#include "Inference/Core/KvCache.h"
#include "Inference/Core/Safetensors.h"
#include "Inference/Core/ThreadPool.h"
#include "Inference/Core/WeightMatrix.h"
#include "Inference/LM/Qwen3Config.h"
#include "Inference/LM/Workspace.h"

namespace parlix::inference {

// The tensors of one decoder layer.
struct Qwen3Layer {
  WeightMatrix q, k, v, o, gate, up, down;
  std::vector<float> inputNorm, postAttentionNorm, qNorm, kNorm;
  std::vector<float> qBias, kBias, vBias;  // empty without attention_bias
};

// A loaded model: config, mapped weights and the kernels chosen for this CPU. Immutable
// after load; several threads may run forward passes at once, each with its own cache
// and workspace (they share the pool, which runs their products one after the other).
class Qwen3Model {
 public:
  // Reads config.json and the safetensors weights of the folder; every tensor is checked
  // against the layout the config implies. Throws InferenceError naming what is wrong.
  static std::unique_ptr<Qwen3Model> load(const std::filesystem::path& directory,
                                          ThreadPool& pool = ThreadPool::shared(),
                                          BufferPool& buffers = BufferPool::shared(),
                                          const CpuFeatures& cpu = CpuFeatures::detected());
  // The decoder of a larger checkpoint whose weights are already open (a speech model's
  // text half, under "model." and "lm_head" like a plain Qwen3 checkpoint).
  static std::unique_ptr<Qwen3Model> fromWeights(const Qwen3Config& config, std::shared_ptr<const WeightStore> store,
                                                 ThreadPool& pool = ThreadPool::shared(),
                                                 BufferPool& buffers = BufferPool::shared(),
                                                 const CpuFeatures& cpu = CpuFeatures::detected());

  const Qwen3Config& config() const { return config_; }
  const KernelSet& kernels() const { return *kernels_; }
  ThreadPool& pool() const { return *pool_; }
  // Bytes of weights one decoded token reads (all layers and the output head).
  size_t weightBytesPerToken() const;

  // An empty cache with one layer per decoder layer.
  KvCache newCache() const;
  Workspace newWorkspace(int maxBatch, bool allLogits = false) const {
    return Workspace::forModel(config_, maxBatch, allLogits, pool_->size());
  }
  // A workspace that can return the logits of up to logitRows trailing tokens.
  Workspace newWorkspace(int maxBatch, int logitRows) const {
    return Workspace::forModel(config_, maxBatch, false, pool_->size(), logitRows);
  }

  enum class Logits { none, last, all };
  // Runs tokens at the cache's offset (in batches of ws.maxBatch) and appends their keys
  // and values. Returns the logits in ws.logits: of the last token, or of every token
  // (needs a workspace made with allLogits and tokens ≤ maxBatch), or none. cancel is
  // read before every layer; when it is set the cache is trimmed back to its offset at
  // entry and InferenceCancelled is thrown. Allocates only when the cache needs a new
  // page. Inference pool.
  const float* forward(std::span<const int32_t> tokens, KvCache& cache, Workspace& ws, Logits logits,
                       const std::atomic<bool>* cancel = nullptr) const;

  // Rows that stand in for the embeddings of a run of the tokens (audio features at
  // their placeholder tokens): token first + i takes row i, hidden-size floats each.
  struct EmbeddingSplice {
    const float* rows = nullptr;
    int first = 0;
    int count = 0;
  };
  // forward with the splice's rows in place of those tokens' embeddings, returning the
  // logits of the last logitRows tokens (0 for none; at most ws.logitRows), one vocabulary
  // row each, in token order. The last batch is cut to hold them all. Inference pool.
  const float* forward(std::span<const int32_t> tokens, const EmbeddingSplice& splice, int logitRows, KvCache& cache,
                       Workspace& ws, const std::atomic<bool>* cancel = nullptr) const;

 private:
  Qwen3Model() = default;
  void runBatch(const int32_t* tokens, int count, const EmbeddingSplice& splice, KvCache& cache, Workspace& ws,
                int restoreOffset, const std::atomic<bool>* cancel) const;
  // The logits of the last `count` tokens of the batch just run into ws.logits.
  void logitsOf(int batch, int count, Workspace& ws) const;
  // One layer of a single token at `position` as one job of phases on the pool.
  void decodeLayer(const Qwen3Layer& layer, KvCacheLayer& cache, Workspace& ws, int position) const;

  Qwen3Config config_;
  std::shared_ptr<const WeightStore> store_;
  const KernelSet* kernels_ = nullptr;
  ThreadPool* pool_ = nullptr;
  BufferPool* buffers_ = nullptr;
  Rope rope_;
  WeightMatrix embed_, lmHead_;
  std::vector<Qwen3Layer> layers_;
  std::vector<float> finalNorm_;
};

}  // namespace parlix::inference
