// Tokenizers of models that ship a SentencePiece tokenizer.model.
#pragma once

#include <filesystem>
#include <memory>

#include "Inference/Tokenizer/Tokenizer.h"

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace parlix::inference {

// Wraps libsentencepiece. Immutable after loading; any thread.
class SentencePieceTokenizer final : public Tokenizer {
 public:
  // Throws InferenceError when the file is missing or not a SentencePiece model.
  explicit SentencePieceTokenizer(const std::filesystem::path& modelFile);
  ~SentencePieceTokenizer() override;

  std::vector<int32_t> encode(std::string_view text) const override;
  std::string decode(std::span<const int32_t> ids, bool skipSpecialTokens = false) const override;
  std::optional<int32_t> tokenToId(std::string_view token) const override;
  std::optional<std::string> idToToken(int32_t id) const override;
  bool isSpecial(int32_t id) const override;
  int vocabSize() const override;
  std::optional<int32_t> bosTokenId() const override;
  std::optional<int32_t> eosTokenId() const override;
  std::optional<int32_t> unknownTokenId() const override;

 private:
  std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
};

}  // namespace parlix::inference
