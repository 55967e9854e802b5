// Whether the local model should rewrite an input at all, and how many tokens it may
// answer with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// A value; any thread.
struct LocalMLXClassifierDecision {
  enum class Action { passthrough, enhance };

  Action action = Action::enhance;
  int64_t maxTokens = 0;
  bool translationMode = false;     // the instruction asks for a translation
  int64_t estimatedInputTokens = 0;
  bool mixedScript = false;         // two writing systems in substantial shares
  std::optional<std::string> passthroughReason;  // "empty_input", "punctuation_only", "extreme_short"

  bool operator==(const LocalMLXClassifierDecision&) const = default;
};

inline constexpr EnumTable<LocalMLXClassifierDecision::Action, 2> kLocalMLXClassifierActionTable{{{
    {LocalMLXClassifierDecision::Action::passthrough, "passthrough"},
    {LocalMLXClassifierDecision::Action::enhance, "enhance"},
}}};

// Static; any thread.
class LocalMLXInputClassifier {
 public:
  static constexpr int64_t extremeShortCharThreshold = 8;
  static constexpr int64_t maxTokensFloor = 32;
  static constexpr int64_t maxTokensCeiling = 768;
  static constexpr double tokenScale = 1.5;
  static constexpr double tokenOffset = 32.0;
  static constexpr double mixedScriptMargin = 1.3;

  // Eight or more meaningful scalars (not white space, punctuation, symbols or controls)
  // are rewritten; fewer pass through.
  static LocalMLXClassifierDecision classify(std::string_view input, const std::optional<std::string>& userPrompt);
  static bool isTranslationIntent(const std::optional<std::string>& userPrompt);
  static bool isMixedScript(std::string_view text);
  // inputTokens × 1.5 + 32 (× 1.3 for mixed script), within [32, 768], rounded.
  static int64_t adaptiveMaxTokens(int64_t inputTokens, bool mixedScript);
};

// Removes reasoning blocks from model output. Static; any thread.
class LocalMLXOutputCleaning {
 public:
  // Text between <think> and its matching </think> (nested blocks counted, any letter
  // case) goes; an unclosed block takes the rest of the text; a lone closing tag is
  // dropped; the result is trimmed.
  static std::string stripThinkBlocks(std::string_view output);
};

}  // namespace parlix
