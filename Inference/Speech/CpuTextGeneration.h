// A streamed generation of a Qwen3 text decoder on the CPU runtime: token events while it
// runs and one result at the end, with a producer that can be cancelled between tokens.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Inference/LM/LanguageModel.h"
#include "Inference/Speech/CompletionLatch.h"
#include "Inference/Speech/Qwen3ASRRuntime.h"
#include "Shared/Foundation/Asio.h"

namespace parlix::inference {

// The decoder half of a transcription run: it continues a prompt that already holds the
// audio's place. Owned by whoever started it; the producer keeps it alive until it ends.
// Any thread.
class CpuTextGeneration final : public QwenGeneration, public std::enable_shared_from_this<CpuTextGeneration> {
 public:
  // Runs the producer on worker: the prompt (not empty) into a fresh cache, then up to
  // maxTokens tokens sampled with the parameters' temperature, top-p, top-k and
  // repetition penalty. The result reports the generated tokens and whether the token
  // limit stopped it; a cancelled run ends its stream without a result; a failed one
  // fails it with the runtime's error.
  static std::shared_ptr<CpuTextGeneration> start(asio::any_io_executor worker,
                                                  std::shared_ptr<const LanguageModel> model,
                                                  std::vector<int32_t> prompt, QwenGenerateParameters parameters);

  std::shared_ptr<SpeechEventStream<QwenGenerationEvent>> events() override { return events_; }
  void cancel() override { cancel_.store(true); }
  awaitable<void> finished() override { return done_->wait(); }

 private:
  CpuTextGeneration(std::shared_ptr<const LanguageModel> model, std::vector<int32_t> prompt,
                    QwenGenerateParameters parameters);
  void produce();

  const std::shared_ptr<const LanguageModel> model_;
  const std::vector<int32_t> prompt_;
  const QwenGenerateParameters parameters_;
  std::shared_ptr<SpeechEventStream<QwenGenerationEvent>> events_;
  std::atomic<bool> cancel_{false};
  std::shared_ptr<CompletionLatch> done_ = std::make_shared<CompletionLatch>();
};

}  // namespace parlix::inference
