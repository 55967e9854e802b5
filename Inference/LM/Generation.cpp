// Prefill, sample, feed back.
#include "Inference/LM/Generation.h"

#include <algorithm>
#include <chrono>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

std::string_view stopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::stop: return "stop";
    case StopReason::length: return "length";
    case StopReason::callback: return "callback";
  }
  return "stop";
}

GenerationInfo generate(const Qwen3Model& model, KvCache& cache, Workspace& ws, std::span<const int32_t> prompt,
                        const GenerateParameters& parameters, std::span<const int32_t> stopTokens,
                        const TokenCallback& onToken, const std::atomic<bool>* cancel) {
  using Clock = std::chrono::steady_clock;
  if (prompt.empty()) throw InferenceError("generation needs at least one prompt token");
  GenerationInfo info;
  info.promptTokens = int(prompt.size());
  const auto promptStart = Clock::now();

  // The repetition window: the last prompt tokens, then the generated ones.
  const int window = std::max(0, parameters.sampling.repetitionContextSize);
  std::vector<int32_t> recent(prompt.end() - std::min<ptrdiff_t>(ptrdiff_t(prompt.size()), window), prompt.end());
  recent.reserve(size_t(window) * 2 + 1);

  const int step = std::max(1, std::min(parameters.prefillStepSize, ws.maxBatch));
  size_t done = 0;
  while (prompt.size() - done > size_t(step)) {
    model.forward(prompt.subspan(done, size_t(step)), cache, ws, Qwen3Model::Logits::none, cancel);
    done += size_t(step);
  }
  const float* logits = model.forward(prompt.subspan(done), cache, ws, Qwen3Model::Logits::last, cancel);
  const auto generateStart = Clock::now();
  info.promptSeconds = std::chrono::duration<double>(generateStart - promptStart).count();

  Sampler sampler(model.config().vocabSize, parameters.sampling);
  info.stopReason = StopReason::length;
  for (int i = 0; i < parameters.maxTokens; ++i) {
    if (cancel && cancel->load(std::memory_order_relaxed)) throw InferenceCancelled();
    const int32_t token = sampler.sample(ws.logits.data(), recent);
    if (std::find(stopTokens.begin(), stopTokens.end(), token) != stopTokens.end()) {
      info.stopReason = StopReason::stop;
      break;
    }
    ++info.generatedTokens;
    if (window > 0) {
      // Keep the window bounded without reallocating: drop the older half when full.
      if (recent.size() == recent.capacity()) recent.erase(recent.begin(), recent.end() - window);
      recent.push_back(token);
    }
    if (onToken && !onToken(token)) {
      info.stopReason = StopReason::callback;
      break;
    }
    if (i + 1 == parameters.maxTokens) break;
    const int32_t next[1] = {token};
    logits = model.forward(next, cache, ws, Qwen3Model::Logits::last, cancel);
  }
  (void)logits;
  info.generateSeconds = std::chrono::duration<double>(Clock::now() - generateStart).count();
  return info;
}

}  // namespace parlix::inference
