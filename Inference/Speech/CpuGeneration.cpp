// The CPU runtime's streamed generations.
#include "Inference/Speech/CpuGeneration.h"

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

CpuGeneration::CpuGeneration(Producer producer)
    : producer_(std::move(producer)), events_(SpeechEventStream<QwenGenerationEvent>::make()) {}

std::shared_ptr<CpuGeneration> CpuGeneration::start(asio::any_io_executor worker, Producer producer) {
  auto generation = std::shared_ptr<CpuGeneration>(new CpuGeneration(std::move(producer)));
  asio::post(worker, [generation] { generation->produce(); });
  return generation;
}

std::shared_ptr<CpuGeneration> CpuGeneration::startText(asio::any_io_executor worker,
                                                        std::shared_ptr<const LanguageModel> model,
                                                        std::vector<int32_t> prompt, QwenGenerateParameters parameters) {
  auto producer = [model = std::move(model), prompt = std::move(prompt), parameters = std::move(parameters)](
                      const std::function<void(QwenGenerationEvent)>& emit, const std::atomic<bool>& cancel) {
    if (prompt.empty()) throw InferenceError("generation needs a prompt");
    GenerateParameters generate;
    generate.maxTokens = parameters.maxTokens;
    generate.sampling.temperature = parameters.temperature;
    generate.sampling.topP = parameters.topP;
    generate.sampling.topK = parameters.topK;
    generate.sampling.repetitionPenalty = parameters.repetitionPenalty;
    generate.sampling.repetitionContextSize = parameters.repetitionContextSize;
    KvCache cache = model->model().newCache();
    std::string text;
    const GenerationInfo info = model->generate(
        prompt, cache, generate,
        [&](const GenerationChunk& chunk) {
          text += chunk.text;
          emit(QwenGeneratedToken{chunk.token, chunk.text});
          return true;
        },
        &cancel);
    return QwenGenerationResult{text, info.generatedTokens, info.stopReason == StopReason::length};
  };
  return start(std::move(worker), std::move(producer));
}

void CpuGeneration::produce() {
  try {
    auto emit = [this](QwenGenerationEvent event) { events_->push(std::move(event)); };
    QwenGenerationResult result = producer_(emit, cancel_);
    events_->push(std::move(result));
    events_->finish();
  } catch (const InferenceCancelled&) {
    events_->finish();
  } catch (...) {
    events_->fail(std::current_exception());
  }
  done_->open();
}

}  // namespace parlix::inference
