// The generation loop: prompt prefill in steps, then token by token until a stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "Inference/Core/KvCache.h"
#include "Inference/LM/Qwen3Model.h"
#include "Inference/LM/Sampler.h"

namespace parlix::inference {

struct GenerateParameters {
  int maxTokens = 256;
  SamplingParameters sampling;
  int prefillStepSize = 512;  // prompt tokens per forward batch
};

enum class StopReason { stop, length, callback };
std::string_view stopReasonName(StopReason reason);  // "stop", "length", "callback"

struct GenerationInfo {
  int promptTokens = 0;
  int generatedTokens = 0;
  double promptSeconds = 0;
  double generateSeconds = 0;
  StopReason stopReason = StopReason::length;
};

// Called with each generated token (stop tokens are not passed); false ends generation.
using TokenCallback = std::function<bool(int32_t token)>;

// Feeds prompt (which must not be empty) into cache after what it already holds, then
// samples up to maxTokens tokens, feeding each back. A token of stopTokens ends it
// without being reported or fed. cancel is read between tokens and before every layer;
// when set, InferenceCancelled is thrown and the cache keeps only whole tokens.
// Inference pool.
GenerationInfo generate(const Qwen3Model& model, KvCache& cache, Workspace& ws, std::span<const int32_t> prompt,
                        const GenerateParameters& parameters, std::span<const int32_t> stopTokens,
                        const TokenCallback& onToken, const std::atomic<bool>* cancel = nullptr);

}  // namespace parlix::inference
