// The paste's focus decision and verification policy.
#include "Parlix/Input/PastePolicy.h"

#include <algorithm>

namespace parlix {

PrePasteFocusDecision prePasteFocusDecision(bool focusRequired, std::optional<int32_t> targetPID, std::optional<int32_t> frontPID) {
  const bool same = targetPID && frontPID && *targetPID == *frontPID;
  if (focusRequired) return same ? PrePasteFocusDecision::proceed : PrePasteFocusDecision::focusChanged;
  return !targetPID || same ? PrePasteFocusDecision::proceed : PrePasteFocusDecision::frontmostChanged;
}

PastePolicyMode pasteVerificationPolicy(const TextInjectionConfig& config, const InjectionTargetClass& targetClass,
                                        bool hasInsertionPlan) {
  const int64_t d = config.clipboardRestoreDelayMs > 0 ? config.clipboardRestoreDelayMs : TextInjectionConfig::defaultConfig().clipboardRestoreDelayMs;
  const int64_t d5 = std::max<int64_t>(d, 5000);
  const bool web = targetClass.isWebOrElectron();
  if (hasInsertionPlan && config.deferVerification && web) return {PastePolicyMode::Kind::deferredVerification, 650, false, d5};
  if (hasInsertionPlan) return {PastePolicyMode::Kind::inlineVerification, web ? 650 : 180, !config.requiresFocusedTarget, d};
  if (config.requiresFocusedTarget) return {PastePolicyMode::Kind::restoreFocused, 0, false, d};
  return {PastePolicyMode::Kind::restoreLater, 0, false, d5};
}

}  // namespace parlix
