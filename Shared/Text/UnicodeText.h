// Unicode building blocks every text feature shares: characters as grapheme clusters,
// the character classes, full lower-casing, and equality by canonical equivalence.
//
// Text is UTF-8 in std::string everywhere. A "character" is a user-perceived character
// (an extended grapheme cluster), so every length and prefix here counts clusters.
// Ill-formed UTF-8 never fails: each bad byte reads as U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless; every function may run on any thread.
class UnicodeText {
 public:
  // Scalars and UTF-8.
  static std::u32string scalars(std::string_view text);
  static std::string utf8(std::u32string_view scalars);
  static std::string utf8(char32_t scalar);
  // The first scalar of `text`, U+0000 for an empty text.
  static char32_t firstScalar(std::string_view text);
  // The last scalar of `text`, U+0000 for an empty text.
  static char32_t lastScalar(std::string_view text);
  static bool isValidUtf8(std::string_view text);

  // Characters (grapheme clusters). The views point into `text`.
  static std::vector<std::string_view> characters(std::string_view text);
  static std::size_t characterCount(std::string_view text);
  // The first `count` characters (all of them when there are fewer).
  static std::string_view prefix(std::string_view text, std::size_t count);

  // Character-wise prefix and suffix tests: the characters must match one by one,
  // canonically equivalent characters counting as equal, so "e" is not a prefix of "é"
  // written with a combining accent. An empty part always matches.
  // prefixMatchLength: the bytes of `text` that the prefix covers; nullopt when it is none.
  static std::optional<std::size_t> prefixMatchLength(std::string_view text, std::string_view prefix);
  static bool hasCharacterPrefix(std::string_view text, std::string_view prefix) {
    return prefixMatchLength(text, prefix).has_value();
  }
  static bool hasCharacterSuffix(std::string_view text, std::string_view suffix);

  // Classes of one character, decided as the conventions say:
  // letter: the first scalar is Alphabetic; number: the first scalar has a numeric type
  // (so 一 is a number); upper-case: a single Uppercase scalar, or upper-casing leaves
  // it unchanged while lower-casing changes it (lower-case likewise, roles swapped);
  // line break: the first scalar is U+000A…U+000D, U+0085, U+2028 or U+2029.
  static bool isLetter(std::string_view character);
  static bool isNumber(std::string_view character);
  static bool isUppercase(std::string_view character);
  static bool isLowercase(std::string_view character);
  static bool isLineBreak(std::string_view character);

  // Classes of one scalar.
  static bool isLineBreak(char32_t scalar);
  // Unicode space separators, tab and the line-break characters.
  static bool isWhitespaceOrNewline(char32_t scalar);
  // General category P.
  static bool isPunctuation(char32_t scalar);
  // General category S.
  static bool isSymbol(char32_t scalar);

  // Trims scalars of the class from both ends.
  static std::string_view trimmingWhitespaceAndNewlines(std::string_view text);
  static std::string_view trimmingSpacesAndTabs(std::string_view text);
  // Splits at every line-break scalar, keeping empty pieces; "\r\n" therefore gives an
  // empty piece between them.
  static std::vector<std::string_view> splitAtLineBreakScalars(std::string_view text);
  // Splits at every line-break character: "\r\n" is one break.
  static std::vector<std::string_view> splitAtLineBreakCharacters(std::string_view text);

  // Full Unicode case mappings, independent of locale (ß → SS, İ → i̇).
  static std::string lowercased(std::string_view text);
  static std::string uppercased(std::string_view text);

  static std::string nfc(std::string_view text);
  static std::string nfkc(std::string_view text);
  // Texts are equal when canonically equivalent; order compares the NFC forms by scalars.
  static bool canonicallyEqual(std::string_view a, std::string_view b);
  static bool canonicallyLess(std::string_view a, std::string_view b);
  // The key under which sets and maps treat canonically equivalent texts as one.
  static std::string canonicalKey(std::string_view text) { return nfc(text); }
  // The key of texts equal when they differ only in letter case: NFC of the lower case.
  static std::string caseInsensitiveKey(std::string_view text);
};

}  // namespace parlix
