// Two decisions of the clipboard paste: whether the paste may go ahead given what is in
// front, and how its landing is checked and when the clipboard comes back.
#pragma once

#include <cstdint>
#include <optional>

#include "Parlix/Input/InjectionTargetClass.h"
#include "Parlix/Input/TextInjectionConfig.h"

namespace parlix {

enum class PrePasteFocusDecision { proceed, focusChanged, frontmostChanged };

// Pure. With focus required: proceed only when both ids are known and equal. Without:
// proceed when there is no target id or both are equal; otherwise the front changed.
PrePasteFocusDecision prePasteFocusDecision(bool focusRequired, std::optional<int32_t> targetPID, std::optional<int32_t> frontPID);

struct PastePolicyMode {
  enum class Kind { restoreLater, restoreFocused, deferredVerification, inlineVerification };
  Kind kind = Kind::restoreLater;
  int64_t verificationDelayMs = 0;  // the verifying modes
  bool retryAllowed = false;        // inline verification
  int64_t restoreDelayMs = 0;       // R
  bool operator==(const PastePolicyMode&) const = default;
};

// Pure. D is the config's restore delay (800 when 0 or less), D5 = max(D, 5000).
PastePolicyMode pasteVerificationPolicy(const TextInjectionConfig& config, const InjectionTargetClass& targetClass,
                                        bool hasInsertionPlan);

}  // namespace parlix
