// Building Qwen3-ASR prompts and reading the answer's header.
#include "Inference/Speech/Qwen3ASRPrompt.h"

#include <algorithm>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {
namespace {

std::optional<int32_t> idOf(const Tokenizer& tokenizer, std::string_view token) { return tokenizer.tokenToId(token); }

int32_t requireId(const Tokenizer& tokenizer, std::string_view token) {
  const auto id = idOf(tokenizer, token);
  if (!id) throw InferenceError("the tokenizer has no " + std::string(token) + " token");
  return *id;
}

// contextText without any added token the tokenizer would read in it.
std::string withoutControlTokens(const Tokenizer& tokenizer, std::string text) {
  const auto tag = idOf(tokenizer, kAsrTextTag);
  for (int round = 0; round < 16; ++round) {
    bool removed = false;
    for (const int32_t id : tokenizer.encode(text)) {
      if (!tokenizer.isSpecial(id) && id != tag) continue;
      const auto content = tokenizer.idToToken(id);
      if (!content || content->empty()) continue;
      for (size_t at = text.find(*content); at != std::string::npos; at = text.find(*content, at)) {
        text.erase(at, content->size());
        removed = true;
      }
    }
    if (!removed) break;
  }
  return text;
}

bool isLanguageName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

}  // namespace

Qwen3ASRPrompt Qwen3ASRPrompt::build(const Tokenizer& tokenizer, const Qwen3ASRConfig& config,
                                     std::string_view contextText, const std::optional<std::string>& language) {
  // The audio tokens are added by id: a checkpoint's config may name them where the
  // tokenizer does not.
  const int32_t start = config.audioStartTokenId ? *config.audioStartTokenId : requireId(tokenizer, "<|audio_start|>");
  const int32_t end = config.audioEndTokenId ? *config.audioEndTokenId : requireId(tokenizer, "<|audio_end|>");
  requireId(tokenizer, "<|im_start|>");
  requireId(tokenizer, "<|im_end|>");
  Qwen3ASRPrompt prompt;
  prompt.head = tokenizer.encode("<|im_start|>system\n" + withoutControlTokens(tokenizer, std::string(contextText)) +
                                 "<|im_end|>\n<|im_start|>user\n");
  prompt.head.push_back(start);
  prompt.tail.push_back(end);
  std::string tail = "<|im_end|>\n<|im_start|>assistant\n";
  const auto& supported = config.supportLanguages;
  const bool named = language && isLanguageName(*language) &&
                     (supported.empty() || std::find(supported.begin(), supported.end(), *language) != supported.end());
  if (named) {
    requireId(tokenizer, kAsrTextTag);
    tail += "language " + *language + std::string(kAsrTextTag);
  }
  const auto ids = tokenizer.encode(tail);
  prompt.tail.insert(prompt.tail.end(), ids.begin(), ids.end());
  return prompt;
}

std::vector<int32_t> Qwen3ASRPrompt::withAudio(int32_t placeholder, int audioTokens) const {
  std::vector<int32_t> ids = head;
  ids.insert(ids.end(), size_t(std::max(audioTokens, 0)), placeholder);
  ids.insert(ids.end(), tail.begin(), tail.end());
  return ids;
}

std::vector<int32_t> qwen3ASRStopTokens(const Tokenizer& tokenizer, const Qwen3ASRConfig& config) {
  std::vector<int32_t> stops = config.text.eosTokenIds;
  for (const char* token : {"<|im_end|>", "<|endoftext|>"})
    if (const auto id = tokenizer.tokenToId(token)) stops.push_back(*id);
  if (const auto eos = tokenizer.eosTokenId()) stops.push_back(*eos);
  std::sort(stops.begin(), stops.end());
  stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
  return stops;
}

TranscriptHeader splitTranscriptHeader(std::string_view answer) {
  TranscriptHeader out;
  constexpr std::string_view kWord = "language";
  size_t first = answer.find_first_not_of(" \n\t\r");
  if (first == std::string_view::npos || answer.substr(first, kWord.size()) != kWord) {
    out.text = std::string(answer);
    return out;
  }
  const size_t tag = answer.find(kAsrTextTag, first);
  if (tag == std::string_view::npos) {
    // The header is still being written (or the model wrote the word as text and will
    // not tag it): nothing to show yet.
    out.headerComplete = false;
    return out;
  }
  std::string_view name = answer.substr(first + kWord.size(), tag - first - kWord.size());
  while (!name.empty() && (name.front() == ' ' || name.front() == '\n')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\n')) name.remove_suffix(1);
  out.language = std::string(name);
  out.text = std::string(answer.substr(tag + kAsrTextTag.size()));
  return out;
}

}  // namespace parlix::inference
