// The byte-level BPE tokenizer of a model folder that ships vocab.json, merges.txt and
// tokenizer_config.json instead of one tokenizer.json (the Qwen3-ASR folders).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "Inference/Tokenizer/Tokenizer.h"

namespace parlix::inference {

struct VocabMergesTokenizer {
  // The pre-tokenizer split of the Qwen2/Qwen3 tokenizers.
  static constexpr std::string_view kQwenSplitPattern =
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

  // NFC normalisation, the split above with byte-level mapping, the vocabulary, the
  // merges in file order (a "#version" first line is skipped) and the added tokens of
  // tokenizer_config.json's "added_tokens_decoder". Throws InferenceError naming the file
  // and the fault.
  static std::unique_ptr<Tokenizer> load(const std::filesystem::path& modelDirectory);
};

}  // namespace parlix::inference
