// The text tests that decide whether a Qwen3-ASR display update is shown: composing the
// candidate, the shadow correction, the first-display gate, the stability hold, the
// decoder evidence and the punctuation of Chinese display texts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Pure functions; any thread. A diagnostics map is the runtime's text → text map of a
// display update; an absent map is passed as an empty one.
struct QwenDisplayCandidateTests {
  using Diagnostics = std::map<std::string, std::string>;

  static std::string composeDisplaySource(std::string_view confirmed, std::string_view provisional);
  // The corrected shadow text when it may replace the candidate, else nullopt.
  static std::optional<std::string> evaluateShadowCorrection(std::string_view candidate,
                                                             const std::optional<std::string>& shadowText,
                                                             const std::vector<std::string>& hotwords);
  static bool containsHotword(std::string_view text, const std::vector<std::string>& hotwords);
  static bool hasRuntimeHotwords(const std::vector<std::string>& hotwords);
  static bool passesDisplayGate(std::string_view candidate, bool hasPriorDisplay);
  static bool isFiller(std::string_view text);
  // True: hold the candidate back.
  static bool shouldHoldForStability(std::string_view candidate, const std::vector<std::string>& hotwords,
                                     bool hasPriorDisplay, const Diagnostics& diagnostics);
  static bool containsAppMarker(std::string_view text);
  static bool hasPromotionEvidence(const Diagnostics& diagnostics);
  static bool isAgreementReady(const Diagnostics& diagnostics);
  static std::size_t alphanumericWordCount(std::string_view text);
  static std::string normalizeDisplayPunctuation(std::string_view text);
  static std::size_t cjkIdeographCount(std::string_view text);
};

}  // namespace parlix
