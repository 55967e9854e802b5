// How much biasing input an engine accepts and how input is cut to fit: the token
// estimate, the Groq prompt crop, and which context sources may reach a cloud engine.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Shared/ASR/ASRContextFuel.h"

namespace parlix {

// Stateless; any thread.
struct ASRBiasingPolicy {
  static constexpr int groqMaxPromptTokens = 224;

  // CJK unified ideographs (and extension A), kana, Hangul syllables and compatibility
  // ideographs; not full-width punctuation or Hangul jamo.
  static bool isCJKLike(char32_t scalar);
  // 2 per CJK-like scalar, 0.3 per other scalar, summed and rounded up.
  static int estimateTokens(std::string_view text);
  // The longest prefix, in whole scalars, whose rounded-up estimate fits maxTokens.
  static std::string truncateToTokenBudget(std::string_view text, int maxTokens);
  // Trimmed, cut to groqMaxPromptTokens, trimmed again; nullopt when nothing is left.
  static std::optional<std::string> cropGroqPrompt(const std::optional<std::string>& prompt);

  // The fuel sources whose fuels may reach a cloud engine (all of them).
  static const std::set<ASRContextFuelSource>& cloudAllowedFuelSources();
};

}  // namespace parlix
