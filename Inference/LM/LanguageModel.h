// A text model ready to generate: decoder, tokenizer and stop tokens from one folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Inference/LM/Generation.h"
#include "Inference/LM/Qwen3Model.h"
#include "Inference/Tokenizer/Tokenizer.h"

namespace parlix::inference {

struct GenerationChunk {
  int32_t token = 0;
  std::string text;  // the text this token completed; may be empty mid-character
};

// Owns one loaded model and its tokenizer. Immutable after load; generations may run on
// several threads at once, each with its own cache.
class LanguageModel {
 public:
  // Throws InferenceError naming the file at fault.
  static std::unique_ptr<LanguageModel> load(const std::filesystem::path& directory,
                                             ThreadPool& pool = ThreadPool::shared(),
                                             BufferPool& buffers = BufferPool::shared());

  const Qwen3Model& model() const { return *model_; }
  const Tokenizer& tokenizer() const { return *tokenizer_; }
  // End-of-sequence ids of config.json and generation_config.json.
  const std::vector<int32_t>& stopTokens() const { return stopTokens_; }

  // Generates after prompt (appended to cache), streaming each token's text to onChunk
  // (false from it stops). The cache ends holding the prompt and the fed tokens.
  // Throws InferenceCancelled when cancel is set. Inference pool.
  GenerationInfo generate(std::span<const int32_t> prompt, KvCache& cache, const GenerateParameters& parameters,
                          const std::function<bool(const GenerationChunk&)>& onChunk,
                          const std::atomic<bool>* cancel = nullptr) const;

 private:
  LanguageModel() = default;
  std::unique_ptr<Qwen3Model> model_;
  std::unique_ptr<Tokenizer> tokenizer_;
  std::vector<int32_t> stopTokens_;
};

}  // namespace parlix::inference
