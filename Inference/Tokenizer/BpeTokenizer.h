// Byte-pair-encoding tokenizers in the Hugging Face tokenizer.json format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Inference/Tokenizer/Pcre2Regex.h"
#include "Inference/Tokenizer/Tokenizer.h"

namespace parlix::inference {

// A BPE model with its normalizer, pre-tokenizers (regex splits, byte-level mapping,
// metaspace), added and special tokens and decoder steps, as tokenizer.json describes
// them. Components the file names but this class does not know are refused at load.
// Immutable after loading except for an internal, locked cache of encoded pieces; any thread.
class BpeTokenizer final : public Tokenizer {
 public:
  // Throws InferenceError naming sourceName and the fault.
  static std::unique_ptr<BpeTokenizer> fromJson(std::string_view json, std::string_view sourceName);
  static std::unique_ptr<BpeTokenizer> load(const std::filesystem::path& file);
  ~BpeTokenizer() override;

  std::vector<int32_t> encode(std::string_view text) const override;
  std::string decode(std::span<const int32_t> ids, bool skipSpecialTokens = false) const override;
  std::optional<int32_t> tokenToId(std::string_view token) const override;
  std::optional<std::string> idToToken(int32_t id) const override;
  bool isSpecial(int32_t id) const override;
  int vocabSize() const override;
  std::optional<int32_t> unknownTokenId() const override { return unkId_; }

  struct Normalizer;
  struct PreTokenizer;
  struct DecoderStep;

 private:
  BpeTokenizer();
  struct AddedToken {
    std::string content;
    int32_t id;
    bool special, lstrip, rstrip;
  };
  struct Piece {
    std::string text;
    bool byteMapped;
  };

  void encodeSegment(std::string_view text, std::vector<int32_t>& out) const;
  void encodePiece(const Piece& piece, std::vector<int32_t>& out) const;
  void bpe(const Piece& piece, std::vector<int32_t>& out) const;

  std::unordered_map<std::string, int32_t> vocab_;
  std::vector<std::string> idToToken_;
  std::unordered_map<uint64_t, std::pair<int32_t, int32_t>> merges_;  // (left,right) → (rank, merged)
  std::vector<AddedToken> added_;
  std::vector<bool> special_;
  std::optional<int32_t> unkId_;
  bool byteFallback_ = false;
  bool ignoreMerges_ = false;
  std::vector<std::unique_ptr<Normalizer>> normalizers_;
  std::vector<std::unique_ptr<PreTokenizer>> preTokenizers_;
  std::vector<std::unique_ptr<DecoderStep>> decoders_;

  mutable std::mutex cacheMutex_;
  mutable std::unordered_map<std::string, std::vector<int32_t>> cache_;
};

}  // namespace parlix::inference
