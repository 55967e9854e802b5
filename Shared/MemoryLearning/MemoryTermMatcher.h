// The one rule by which memory learning decides that a term occurs in a text: a term
// with Chinese, Japanese or Korean script as a run of word tokens, any other term as a
// folded substring standing on word boundaries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless apart from one word tokenizer per thread; any thread.
class MemoryTermMatcher {
 public:
  // A text prepared for searching; build one per text and test many needles against it.
  class Document {
   public:
    explicit Document(std::string_view text);
    // From a text already folded and its tokens.
    Document(std::string folded, std::vector<std::string> tokens);

    const std::string& folded() const { return folded_; }
    const std::vector<std::string>& tokens() const { return tokens_; }
    // Byte offsets of the character (grapheme cluster) boundaries of folded(), 0 and the
    // size included.
    const std::vector<std::size_t>& characterBoundaries() const { return boundaries_; }

   private:
    std::string folded_;
    std::vector<std::string> tokens_;
    std::vector<std::size_t> boundaries_;
  };

  // A term prepared for searching; build one per term.
  struct Needle {
    std::string folded;
    std::vector<std::string> tokens;  // empty unless usesTokenUnits
    bool usesTokenUnits = false;

    // Nothing for a term of fewer than two characters after folding, or a CJK term that
    // gives no tokens. The term is not trimmed.
    static std::optional<Needle> make(std::string_view term);
    bool operator==(const Needle&) const = default;
  };

  // Bidirectional controls removed, NFKC, then the default full lower-casing. Nothing
  // else: no trimming, no diacritics removed, ß stays ß.
  static std::string fold(std::string_view text);
  // The word tokens of the text as it is (not folded), in order; white space and
  // punctuation are not tokens; Chinese and Japanese are segmented by dictionary.
  static std::vector<std::string> tokenize(std::string_view text);
  static bool contains(const Needle& needle, const Document& document);

  // The text holds a Hangul, kana or CJK ideograph scalar.
  static bool isCJK(std::string_view text);
  static bool isCJKScalar(char32_t scalar);
};

}  // namespace parlix
