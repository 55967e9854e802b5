// Token estimates, the token ceiling and model capabilities.
#include "Shared/AIEnhancement/AIEnhancementShortTextDetector.h"

#include <algorithm>
#include <array>
#include <string>

#include "Shared/Text/UnicodeScript.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

int64_t AIEnhancementShortTextDetector::approximateTokenCount(std::string_view text) {
  int64_t dense = 0, other = 0;
  for (char32_t c : UnicodeText::scalars(text)) {
    if (UnicodeText::isWhitespaceOrNewline(c)) continue;
    if (UnicodeScript::isSingleTokenPerChar(c)) {
      ++dense;
    } else {
      ++other;
    }
  }
  return dense + (other + 3) / 4;
}

bool AIEnhancementShortTextDetector::isShort(std::string_view text, int64_t threshold) {
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
  return trimmed.empty() || approximateTokenCount(trimmed) <= threshold;
}

int64_t AIEnhancementTokenBudget::maximum(int64_t inputCharacters) {
  return std::max<int64_t>(96, 2 * std::max<int64_t>(inputCharacters, 0) + 64);
}

bool AIModelCapability::isTextCapable(std::string_view modelIdentifier) {
  static constexpr std::array<std::string_view, 29> kExcluded = {
      "whisper", "stt",      "asr",    "speech-to-text", "parakeet",    "tts",       "text-to-speech", "orpheus",
      "eleven",  "kokoro",   "bark",   "dall-e",         "stable-diffusion", "image-", "imagen",        "flux",
      "nano-banana", "veo",  "sora",   "lyria",          "robotics",    "embed",     "embedding",      "moderation",
      "prompt-guard", "safeguard", "llama-guard", "rerank", "vision-only"};
  const std::string lowered = UnicodeText::lowercased(modelIdentifier);
  return std::none_of(kExcluded.begin(), kExcluded.end(),
                      [&](std::string_view f) { return lowered.find(f) != std::string::npos; });
}

bool AIModelCapability::isAudioInputCapable(std::string_view modelIdentifier) {
  if (!isTextCapable(modelIdentifier)) return false;
  const std::string lowered = UnicodeText::lowercased(modelIdentifier);
  return lowered.find("gemini") != std::string::npos || lowered.find("audio") != std::string::npos ||
         lowered.find("omni") != std::string::npos;
}

}  // namespace parlix
