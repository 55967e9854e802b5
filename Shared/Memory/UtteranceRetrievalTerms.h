// Retrieval terms: short search phrases that let a later dictation find an utterance
// about the same matter without its proper name; the switch and the rule every list of
// them must pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless; any thread.
class UtteranceRetrievalTerms {
 public:
  static constexpr std::size_t maxTerms = 6;
  static constexpr std::size_t maxTotalCharacters = 180;
  static constexpr std::size_t maxTermCharacters = 40;

  // The environment variable PARLIX_TMEM_DREAM_TERMS is exactly "1"; read on every call.
  static bool isEnabled();
  // The list unchanged when it passes, nullopt otherwise: at most 6 terms and 180
  // characters in all, no two canonically equal, each 1 to 40 characters with no white
  // space or line break at either end, no control or format character, no "<" or ">".
  static std::optional<std::vector<std::string>> validated(const std::vector<std::string>& terms);
};

// One character (grapheme cluster) or none: an ASCII letter or digit, "+", "_" or "#".
// A CR LF pair, a cluster of several scalars and any non-ASCII scalar are not.
bool isASCIITermCharacter(std::optional<std::string_view> character);

}  // namespace parlix
