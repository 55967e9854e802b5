// SentencePiece models through libsentencepiece.
#include "Inference/Tokenizer/SentencePieceTokenizer.h"

#include <sentencepiece_processor.h>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {
namespace {
std::optional<int32_t> validId(int id) {
  return id >= 0 ? std::optional<int32_t>(id) : std::nullopt;
}
}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(const std::filesystem::path& modelFile)
    : processor_(std::make_unique<sentencepiece::SentencePieceProcessor>()) {
  const auto status = processor_->Load(modelFile.string());
  if (!status.ok()) throw InferenceError(modelFile.filename().string() + ": " + status.ToString());
}

SentencePieceTokenizer::~SentencePieceTokenizer() = default;

std::vector<int32_t> SentencePieceTokenizer::encode(std::string_view text) const {
  std::vector<int> ids;
  processor_->Encode(sanitizeUtf8(text), &ids).IgnoreError();
  return {ids.begin(), ids.end()};
}

std::string SentencePieceTokenizer::decode(std::span<const int32_t> ids, bool skipSpecialTokens) const {
  std::vector<int> kept;
  kept.reserve(ids.size());
  for (int32_t id : ids) {
    if (id < 0 || id >= processor_->GetPieceSize()) continue;
    if (skipSpecialTokens && isSpecial(id)) continue;
    kept.push_back(id);
  }
  std::string text;
  processor_->Decode(kept, &text).IgnoreError();
  return sanitizeUtf8(text);
}

std::optional<int32_t> SentencePieceTokenizer::tokenToId(std::string_view token) const {
  const int id = processor_->PieceToId(token);
  if (id == processor_->unk_id() && token != processor_->IdToPiece(id)) return std::nullopt;
  return id;
}

std::optional<std::string> SentencePieceTokenizer::idToToken(int32_t id) const {
  if (id < 0 || id >= processor_->GetPieceSize()) return std::nullopt;
  return processor_->IdToPiece(id);
}

bool SentencePieceTokenizer::isSpecial(int32_t id) const {
  return id >= 0 && id < processor_->GetPieceSize() && (processor_->IsControl(id) || processor_->IsUnknown(id));
}

int SentencePieceTokenizer::vocabSize() const { return processor_->GetPieceSize(); }
std::optional<int32_t> SentencePieceTokenizer::bosTokenId() const { return validId(processor_->bos_id()); }
std::optional<int32_t> SentencePieceTokenizer::eosTokenId() const { return validId(processor_->eos_id()); }
std::optional<int32_t> SentencePieceTokenizer::unknownTokenId() const { return validId(processor_->unk_id()); }

}  // namespace parlix::inference
