// Model folder loading and text streaming around the generation loop.
#include "Inference/LM/LanguageModel.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace parlix::inference {

std::unique_ptr<LanguageModel> LanguageModel::load(const std::filesystem::path& directory, ThreadPool& pool,
                                                   BufferPool& buffers) {
  std::unique_ptr<LanguageModel> lm(new LanguageModel());
  lm->model_ = Qwen3Model::load(directory, pool, buffers);
  lm->tokenizer_ = loadTokenizer(directory);
  lm->stopTokens_ = lm->model_->config().eosTokenIds;
  std::ifstream in(directory / "generation_config.json", std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    const auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_object() && j.contains("eos_token_id")) {
      const auto& e = j["eos_token_id"];
      if (e.is_number_integer()) lm->stopTokens_.push_back(e.get<int32_t>());
      if (e.is_array())
        for (const auto& v : e)
          if (v.is_number_integer()) lm->stopTokens_.push_back(v.get<int32_t>());
    }
  }
  if (auto eos = lm->tokenizer_->eosTokenId()) lm->stopTokens_.push_back(*eos);
  std::sort(lm->stopTokens_.begin(), lm->stopTokens_.end());
  lm->stopTokens_.erase(std::unique(lm->stopTokens_.begin(), lm->stopTokens_.end()), lm->stopTokens_.end());
  return lm;
}

GenerationInfo LanguageModel::generate(std::span<const int32_t> prompt, KvCache& cache,
                                       const GenerateParameters& parameters,
                                       const std::function<bool(const GenerationChunk&)>& onChunk,
                                       const std::atomic<bool>* cancel) const {
  Workspace ws = model_->newWorkspace(std::max(1, parameters.prefillStepSize));
  TextStreamDecoder stream(*tokenizer_);
  GenerationChunk chunk;
  const auto info = inference::generate(
      *model_, cache, ws, prompt, parameters, stopTokens_,
      [&](int32_t token) {
        chunk.token = token;
        chunk.text = stream.push(token);
        return !onChunk || onChunk(chunk);
      },
      cancel);
  std::string rest = stream.finish();
  if (!rest.empty() && onChunk) {
    chunk.text = std::move(rest);
    onChunk(chunk);
  }
  return info;
}

}  // namespace parlix::inference
