// The CPU decoder's streamed generation.
#include "Inference/Speech/CpuTextGeneration.h"

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

CpuTextGeneration::CpuTextGeneration(std::shared_ptr<const LanguageModel> model, std::vector<int32_t> prompt,
                                     QwenGenerateParameters parameters)
    : model_(std::move(model)),
      prompt_(std::move(prompt)),
      parameters_(std::move(parameters)),
      events_(SpeechEventStream<QwenGenerationEvent>::make()) {}

std::shared_ptr<CpuTextGeneration> CpuTextGeneration::start(asio::any_io_executor worker,
                                                            std::shared_ptr<const LanguageModel> model,
                                                            std::vector<int32_t> prompt,
                                                            QwenGenerateParameters parameters) {
  auto generation = std::shared_ptr<CpuTextGeneration>(
      new CpuTextGeneration(std::move(model), std::move(prompt), std::move(parameters)));
  asio::post(worker, [generation] { generation->produce(); });
  return generation;
}

void CpuTextGeneration::produce() {
  try {
    if (prompt_.empty()) throw InferenceError("generation needs a prompt");
    GenerateParameters generate;
    generate.maxTokens = parameters_.maxTokens;
    generate.sampling.temperature = parameters_.temperature;
    generate.sampling.topP = parameters_.topP;
    generate.sampling.topK = parameters_.topK;
    generate.sampling.repetitionPenalty = parameters_.repetitionPenalty;
    generate.sampling.repetitionContextSize = parameters_.repetitionContextSize;
    KvCache cache = model_->model().newCache();
    std::string text;
    const GenerationInfo info = model_->generate(
        prompt_, cache, generate,
        [&](const GenerationChunk& chunk) {
          text += chunk.text;
          events_->push(QwenGeneratedToken{chunk.token, chunk.text});
          return true;
        },
        &cancel_);
    events_->push(QwenGenerationResult{text, info.generatedTokens, info.stopReason == StopReason::length});
    events_->finish();
  } catch (const InferenceCancelled&) {
    events_->finish();
  } catch (...) {
    events_->fail(std::current_exception());
  }
  done_->open();
}

}  // namespace parlix::inference
