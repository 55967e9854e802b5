// The text rules every language-model runner applies to an answer: extraction of the
// rewritten text, the completeness test of a finish reason and the self-check line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread.
struct EnhancementOutputRules {
  struct Extracted {
    std::string text;
    std::string cleanupAction;  // "json_text", "think_block" or "none"
    bool operator==(const Extracted&) const = default;
  };

  // Think blocks removed; a JSON object (inside an optional code fence) with a string
  // "text" gives that string ("json_text"); otherwise the answer without think blocks
  // ("think_block" when that removed anything, else "none").
  static Extracted extractEnhancementText(std::string_view answer);
  // Throws SharedError::aiEnhancementFailed("AI 输出未完整生成：" + reason as received) when
  // the reason (trimmed, lower-cased) marks a cut, filtered, refused or failed answer.
  static void classifyTerminationReason(const std::optional<std::string>& reason);
  // Models asked to begin with a "CHECK:" line when they rewrite.
  static bool isSelfCheckModel(std::string_view model);
  // The text after a leading "CHECK:" line; nothing while the text is only (a beginning
  // of) such a line; the text unchanged otherwise.
  static std::optional<std::string> stripSelfCheckLine(std::string_view text);
  // The text inside a complete ``` fence (without a short language tag); nothing when the
  // trimmed text is not fenced.
  static std::optional<std::string> stripCodeFence(std::string_view text);
  // A failure text that says the key was refused: "api key 无效", status 401 or
  // "unauthorized", and no mention of status 403.
  static bool isAuthenticationFailureText(std::string_view text);
};

}  // namespace parlix
