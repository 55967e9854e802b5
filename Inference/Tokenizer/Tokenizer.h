// The tokenizer interface of the language-model runtime, and loading one from a model folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlix::inference {

// Text ↔ token ids for one model. Immutable after loading; any thread.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;

  // Added and special tokens written in the text (such as "<|im_start|>") become their ids.
  virtual std::vector<int32_t> encode(std::string_view text) const = 0;
  // UTF-8 text; bytes that do not form valid UTF-8 become U+FFFD. Unknown ids are skipped.
  virtual std::string decode(std::span<const int32_t> ids, bool skipSpecialTokens = false) const = 0;
  virtual std::optional<int32_t> tokenToId(std::string_view token) const = 0;
  virtual std::optional<std::string> idToToken(int32_t id) const = 0;
  virtual bool isSpecial(int32_t id) const = 0;
  virtual int vocabSize() const = 0;
  virtual std::optional<int32_t> bosTokenId() const { return std::nullopt; }
  virtual std::optional<int32_t> eosTokenId() const { return std::nullopt; }
  virtual std::optional<int32_t> unknownTokenId() const { return std::nullopt; }
};

// tokenizer.json (Hugging Face format) when the folder has one, else tokenizer.model
// (SentencePiece). Throws InferenceError naming the file and the fault.
std::unique_ptr<Tokenizer> loadTokenizer(const std::filesystem::path& modelDirectory);

// Turns a stream of generated ids into text pieces as soon as they are complete UTF-8:
// a character split over several tokens is held back until its last byte arrives. One
// generation at a time; not thread-safe.
class TextStreamDecoder {
 public:
  explicit TextStreamDecoder(const Tokenizer& tokenizer, bool skipSpecialTokens = true)
      : tokenizer_(tokenizer), skipSpecial_(skipSpecialTokens) {}

  // The text this token completes (often empty while a character is unfinished).
  std::string push(int32_t id);
  // Whatever is still held back, with unfinished characters as U+FFFD.
  std::string finish();

 private:
  std::string pendingText(bool final);

  const Tokenizer& tokenizer_;
  bool skipSpecial_;
  std::vector<int32_t> window_;  // context token (if any) + tokens not yet fully emitted
  bool hasContext_ = false;
  size_t emitted_ = 0;  // bytes of the window's text already handed out, after the context
};

// s with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

}  // namespace parlix::inference
