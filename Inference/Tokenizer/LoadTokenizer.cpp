// Picks the tokenizer a model folder ships.
#include <system_error>

#include "Inference/Core/InferenceError.h"
#include "Inference/Tokenizer/BpeTokenizer.h"
#include "Inference/Tokenizer/SentencePieceTokenizer.h"
#include "Inference/Tokenizer/Tokenizer.h"

namespace parlix::inference {

std::unique_ptr<Tokenizer> loadTokenizer(const std::filesystem::path& modelDirectory) {
  std::error_code ec;
  if (std::filesystem::exists(modelDirectory / "tokenizer.json", ec))
    return BpeTokenizer::load(modelDirectory / "tokenizer.json");
  if (std::filesystem::exists(modelDirectory / "tokenizer.model", ec))
    return std::make_unique<SentencePieceTokenizer>(modelDirectory / "tokenizer.model");
  throw InferenceError("no tokenizer.json or tokenizer.model in " + modelDirectory.filename().string());
}

}  // namespace parlix::inference
