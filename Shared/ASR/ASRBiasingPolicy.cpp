// Token estimate and prompt cropping of ASRBiasingPolicy.
#include "Shared/ASR/ASRBiasingPolicy.h"

#include <cmath>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

double weight(char32_t scalar) { return ASRBiasingPolicy::isCJKLike(scalar) ? 2.0 : 0.3; }

}  // namespace

bool ASRBiasingPolicy::isCJKLike(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

int ASRBiasingPolicy::estimateTokens(std::string_view text) {
  double sum = 0;
  for (char32_t c : UnicodeText::scalars(text)) sum += weight(c);
  return static_cast<int>(std::ceil(sum));
}

std::string ASRBiasingPolicy::truncateToTokenBudget(std::string_view text, int maxTokens) {
  if (maxTokens <= 0 || text.empty()) return {};
  std::u32string kept;
  double sum = 0;
  for (char32_t c : UnicodeText::scalars(text)) {
    sum += weight(c);
    if (std::ceil(sum) > maxTokens) break;
    kept.push_back(c);
  }
  return UnicodeText::utf8(kept);
}

std::optional<std::string> ASRBiasingPolicy::cropGroqPrompt(const std::optional<std::string>& prompt) {
  if (!prompt) return std::nullopt;
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*prompt);
  if (trimmed.empty()) return std::nullopt;
  const std::string cut = truncateToTokenBudget(trimmed, groqMaxPromptTokens);
  const std::string_view result = UnicodeText::trimmingWhitespaceAndNewlines(cut);
  if (result.empty()) return std::nullopt;
  return std::string(result);
}

const std::set<ASRContextFuelSource>& ASRBiasingPolicy::cloudAllowedFuelSources() {
  using S = ASRContextFuelSource;
  static const std::set<ASRContextFuelSource> kAll = {
      S::staticConfiguration, S::memoryPack,  S::focusedField,  S::windowTitle,      S::focusedApplication,
      S::contextDescription,  S::vibeSession, S::meetingTarget, S::recoverySnapshot};
  return kAll;
}

}  // namespace parlix
