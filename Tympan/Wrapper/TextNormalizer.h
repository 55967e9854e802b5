// Clean-up of every engine result's text before it becomes a session's display:
// placeholder tags, blank lines, traditional characters, half-width punctuation.
#pragma once

#include <string>
#include <string_view>

#include "Shared/ASR/GlobalASRConfig.h"

namespace parlix {

// Stateless; any thread.
struct TextNormalizer {
  // The enabled steps in this order: tags, blank lines, simplified conversion,
  // punctuation. With all four switches off the text comes back unchanged.
  static std::string normalize(std::string_view text, const GlobalASRConfig& config);

  // Removes "[partial]", "[interim]", "[BLANK_AUDIO]" and "[inaudible]" in any letter
  // case, then trims whitespace and newlines (also when no tag was found).
  static std::string filterPartialTags(std::string_view text);
  // Splits at every line-break scalar, drops the pieces that hold only spaces and tabs,
  // joins the rest, unchanged, with single line feeds.
  static std::string cleanEmptyLines(std::string_view text);
  // Traditional to simplified Chinese; the text unchanged when the transform fails.
  static std::string convertToSimplified(std::string_view text);
  // Above 30 % of its scalars in U+4E00…U+9FFF, the half-width , ? ! : ; ( ) become
  // full-width and sentence periods become 。 (convertSentencePeriods).
  static std::string correctPunctuation(std::string_view text);

  // The scalars of the text in U+4E00…U+9FFF, as text.
  static std::string cjkIdeographScalars(std::string_view text);
  // Every "." becomes "。" unless both neighbouring characters are letters or numbers.
  static std::string convertSentencePeriods(std::string_view text);
};

}  // namespace parlix
