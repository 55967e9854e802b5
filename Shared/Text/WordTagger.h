// Splits text into words with lexical classes, and finds names of people, places and
// organisations.
//
// Words come from ICU's word boundaries (dictionary-based for Chinese and Japanese).
// Lexical classes come from fixed tables of function words (English, Chinese,
// Japanese particles): a word found there gets its closed class, a run of numbers is a
// number, and every other word is `otherWord` — open classes (noun, verb, adjective,
// adverb) are not told apart. Names are found by rules: runs of capitalised Latin words,
// Chinese organisation and place endings, a Chinese surname followed by a title.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless apart from fixed tables built once; any thread.
class WordTagger {
 public:
  enum class LexicalClass {
    noun,
    verb,
    adjective,
    adverb,
    otherWord,
    whitespace,
    paragraphBreak,  // white space holding two or more line breaks
    punctuation,     // punctuation and symbols
    number,
    pronoun,
    determiner,
    preposition,
    conjunction,
    particle,
    interjection,
  };
  enum class NameType { personalName, placeName, organizationName };

  // A token covers text[begin, end) (byte offsets).
  struct Token {
    std::size_t begin = 0, end = 0;
    LexicalClass lexicalClass = LexicalClass::otherWord;
    bool operator==(const Token&) const = default;
  };
  struct Name {
    std::size_t begin = 0, end = 0;
    NameType type = NameType::personalName;
    bool operator==(const Name&) const = default;
  };

  // Every piece of the text in order, white space and punctuation included; consecutive
  // white space is one token. `language` ("en", "zh-Hans", …) picks the word-break
  // rules; absent uses the root rules.
  static std::vector<Token> lexicalClasses(std::string_view text, const std::optional<std::string>& language);
  // Names in text order, a multi-word name as one span.
  static std::vector<Name> names(std::string_view text, const std::optional<std::string>& language);
};

}  // namespace parlix
