// Token estimates of texts and the short-text rule of rewriting.
#pragma once

#include <cstdint>
#include <string_view>

namespace parlix {

// Static; any thread.
class AIEnhancementShortTextDetector {
 public:
  static constexpr int64_t defaultThreshold = 5;  // tokens

  // Scalars of the one-token-per-character scripts count one each; the other non-space
  // scalars four to a token, rounded up.
  static int64_t approximateTokenCount(std::string_view text);
  // Blank text is short; otherwise short when the estimate is at most the threshold.
  static bool isShort(std::string_view text, int64_t threshold = defaultThreshold);
};

// The output-token ceiling for an input of n characters: the larger of 96 and 2n + 64.
class AIEnhancementTokenBudget {
 public:
  static int64_t maximum(int64_t inputCharacters);
};

// What a provider's model can do, judged from its identifier.
class AIModelCapability {
 public:
  // False for speech, image, video, embedding, moderation and similar models.
  static bool isTextCapable(std::string_view modelIdentifier);
  // Text-capable, and named like a model that takes audio ("gemini", "audio", "omni").
  static bool isAudioInputCapable(std::string_view modelIdentifier);
};

}  // namespace parlix
