// The prompt Qwen3-ASR transcribes from, and the header its answers begin with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Inference/Speech/Qwen3ASRConfig.h"
#include "Inference/Tokenizer/Tokenizer.h"

namespace parlix::inference {

// The chat the model was trained on: a system turn holding the context text (terms or
// any text that helps), a user turn holding the audio between its start and end tokens,
// and the assistant's turn. The answer is written as "language <Name><asr_text><text>";
// a prompt that names the language ends with that header, so the model writes the text
// only. The audio's placeholder tokens sit between head and tail; their embeddings are
// replaced by the audio encoder's outputs.
struct Qwen3ASRPrompt {
  std::vector<int32_t> head;  // up to and including the audio start token
  std::vector<int32_t> tail;  // from the audio end token to the end of the prompt

  // language: a model language name ("Chinese", "English", …); a name that is not one
  // word of letters, or that the checkpoint does not list, is left out (the model then
  // names the language itself). Control tokens written in contextText are removed from
  // it, so the user's terms can never close or open a turn.
  static Qwen3ASRPrompt build(const Tokenizer& tokenizer, const Qwen3ASRConfig& config, std::string_view contextText,
                              const std::optional<std::string>& language);

  // The full prompt with `audioTokens` placeholders, and where they start.
  std::vector<int32_t> withAudio(int32_t placeholder, int audioTokens) const;
  int audioAt() const { return int(head.size()); }
};

// The ids of the tokens that end an answer.
std::vector<int32_t> qwen3ASRStopTokens(const Tokenizer& tokenizer, const Qwen3ASRConfig& config);

// A decoded answer split at its header: "language English<asr_text>Hello." gives
// ("English", "Hello."), "language None<asr_text>" gives ("None", ""); an answer without
// the tag is all text (the prompt named the language), and an unfinished header gives an
// empty text.
struct TranscriptHeader {
  std::optional<std::string> language;
  std::string text;
  bool headerComplete = true;
};
TranscriptHeader splitTranscriptHeader(std::string_view answer);

inline constexpr std::string_view kAsrTextTag = "<asr_text>";

}  // namespace parlix::inference
