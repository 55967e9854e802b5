// Input classification of the local model and reasoning-block removal.
#include "Shared/AIEnhancement/LocalMLXInputClassifier.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include <unicode/uchar.h>

#include "Shared/AIEnhancement/AIEnhancementShortTextDetector.h"
#include "Shared/Text/UnicodeScript.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isMeaningful(char32_t c) {
  if (UnicodeText::isWhitespaceOrNewline(c)) return false;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_P_MASK | U_GC_S_MASK | U_GC_CC_MASK | U_GC_CF_MASK)) == 0;
}

// Case-insensitive search for an ASCII needle.
std::size_t findAsciiIgnoringCase(std::string_view haystack, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < needle.size() && match; ++k) {
      match = std::tolower(static_cast<unsigned char>(haystack[i + k])) == needle[k];
    }
    if (match) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool LocalMLXInputClassifier::isTranslationIntent(const std::optional<std::string>& userPrompt) {
  if (!userPrompt || userPrompt->empty()) return false;
  const std::string lowered = UnicodeText::lowercased(*userPrompt);
  if (lowered.find("translat") != std::string::npos || lowered.find("traduc") != std::string::npos) return true;
  static constexpr std::array<std::string_view, 8> kWords = {"翻译", "翻譯", "翻訳", "번역",
                                                             "перевод", "перекласти", "ترجم", "अनुवाद"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return userPrompt->find(w) != std::string::npos; });
}

bool LocalMLXInputClassifier::isMixedScript(std::string_view text) {
  std::vector<UnicodeScript::Share> shares = UnicodeScript::dominantScripts(text, 5);
  std::erase_if(shares, [](const auto& s) { return s.category == UnicodeScript::Category::other; });
  return shares.size() >= 2 && shares[0].share >= 0.15 && shares[1].share >= 0.15;
}

int64_t LocalMLXInputClassifier::adaptiveMaxTokens(int64_t inputTokens, bool mixedScript) {
  double raw = static_cast<double>(inputTokens) * tokenScale + tokenOffset;
  if (mixedScript) raw *= mixedScriptMargin;
  if (raw <= static_cast<double>(maxTokensFloor)) return maxTokensFloor;
  return static_cast<int64_t>(std::round(std::min(raw, static_cast<double>(maxTokensCeiling))));
}

LocalMLXClassifierDecision LocalMLXInputClassifier::classify(std::string_view input,
                                                             const std::optional<std::string>& userPrompt) {
  LocalMLXClassifierDecision decision;
  decision.translationMode = isTranslationIntent(userPrompt);
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(input);
  decision.estimatedInputTokens = AIEnhancementShortTextDetector::approximateTokenCount(trimmed);
  decision.mixedScript = isMixedScript(trimmed);
  if (trimmed.empty()) {
    decision.action = LocalMLXClassifierDecision::Action::passthrough;
    decision.maxTokens = maxTokensFloor;
    decision.estimatedInputTokens = 0;
    decision.passthroughReason = "empty_input";
    return decision;
  }
  int64_t meaningful = 0;
  for (char32_t c : UnicodeText::scalars(trimmed)) meaningful += isMeaningful(c) ? 1 : 0;
  if (meaningful >= extremeShortCharThreshold) {
    decision.action = LocalMLXClassifierDecision::Action::enhance;
    decision.maxTokens = adaptiveMaxTokens(decision.estimatedInputTokens, decision.mixedScript);
    return decision;
  }
  decision.action = LocalMLXClassifierDecision::Action::passthrough;
  decision.maxTokens = maxTokensFloor;
  decision.passthroughReason = meaningful == 0 ? "punctuation_only" : "extreme_short";
  return decision;
}

std::string LocalMLXOutputCleaning::stripThinkBlocks(std::string_view output) {
  static constexpr std::string_view kOpen = "<think>";
  static constexpr std::string_view kClose = "</think>";
  std::string text(UnicodeText::trimmingWhitespaceAndNewlines(output));
  while (true) {
    const std::size_t open = findAsciiIgnoringCase(text, kOpen, 0);
    if (open == std::string::npos) break;
    std::size_t cursor = open + kOpen.size();
    int depth = 1;
    std::size_t end = std::string::npos;
    while (true) {
      const std::size_t close = findAsciiIgnoringCase(text, kClose, cursor);
      if (close == std::string::npos) break;
      const std::size_t nestedOpen = findAsciiIgnoringCase(text, kOpen, cursor);
      if (nestedOpen != std::string::npos && nestedOpen < close) {
        ++depth;
        cursor = nestedOpen + kOpen.size();
        continue;
      }
      if (depth == 1) {
        end = close + kClose.size();
        break;
      }
      --depth;
      cursor = close + kClose.size();
    }
    text.erase(open, end == std::string::npos ? std::string::npos : end - open);
    text = std::string(UnicodeText::trimmingWhitespaceAndNewlines(text));
  }
  while (true) {
    const std::size_t close = findAsciiIgnoringCase(text, kClose, 0);
    if (close == std::string::npos) break;
    text.erase(close, kClose.size());
    text = std::string(UnicodeText::trimmingWhitespaceAndNewlines(text));
  }
  return text;
}

}  // namespace parlix
