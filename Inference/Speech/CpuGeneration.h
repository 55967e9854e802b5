// A streamed generation on the CPU runtime: token events while it runs and one result at
// the end, from a producer on a worker that can be cancelled between tokens.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Inference/LM/LanguageModel.h"
#include "Inference/Speech/CompletionLatch.h"
#include "Inference/Speech/Qwen3ASRRuntime.h"
#include "Shared/Foundation/Asio.h"

namespace parlix::inference {

// Owned by whoever started it; the producer keeps it alive until it ends. Any thread.
class CpuGeneration final : public QwenGeneration, public std::enable_shared_from_this<CpuGeneration> {
 public:
  // Runs on the worker: pushes token events through emit and returns the result, or
  // throws (InferenceCancelled once cancel is set).
  using Producer = std::function<QwenGenerationResult(const std::function<void(QwenGenerationEvent)>& emit,
                                                      const std::atomic<bool>& cancel)>;
  // A cancelled run ends its stream without a result; a failed one fails it with the
  // producer's error.
  static std::shared_ptr<CpuGeneration> start(asio::any_io_executor worker, Producer producer);

  // The text decoder alone continuing a token prompt (not empty) in a fresh cache: up to
  // maxTokens tokens sampled with the parameters' temperature, top-p, top-k and
  // repetition penalty; the result reports the generated tokens and whether the token
  // limit stopped it.
  static std::shared_ptr<CpuGeneration> startText(asio::any_io_executor worker,
                                                  std::shared_ptr<const LanguageModel> model,
                                                  std::vector<int32_t> prompt, QwenGenerateParameters parameters);

  std::shared_ptr<SpeechEventStream<QwenGenerationEvent>> events() override { return events_; }
  void cancel() override { cancel_.store(true); }
  awaitable<void> finished() override { return done_->wait(); }

 private:
  explicit CpuGeneration(Producer producer);
  void produce();

  Producer producer_;
  std::shared_ptr<SpeechEventStream<QwenGenerationEvent>> events_;
  std::atomic<bool> cancel_{false};
  std::shared_ptr<CompletionLatch> done_ = std::make_shared<CompletionLatch>();
};

}  // namespace parlix::inference
