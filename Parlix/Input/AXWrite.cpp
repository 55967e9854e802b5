// The accessibility write: insert the text over the field's selection, then read the
// value and caret back until both are where they should be.
#include <fmt/format.h>

#include <thread>

#include "Parlix/Input/DefaultTextInjectionService.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

constexpr int kVerifyAttempts = 5;
constexpr int64_t kVerifyPauseMs = 50;

}  // namespace

awaitable<TextInjectionResult> DefaultTextInjectionService::injectViaAXWrite(std::string text, TextInjectionConfig config,
                                                                             std::optional<InjectionTargetSnapshot> target,
                                                                             InjectionTargetClass targetClass) {
  std::optional<int32_t> previousFront;
  if (!config.requiresFocusedTarget) {
    const GateResult gate = co_await focusGate(target);
    if (gate.fallBack) {
      co_return co_await injectViaClipboardPaste(text, config, InjectionStrategy::commandV, std::nullopt, targetClass, std::nullopt);
    }
    previousFront = gate.previousFrontPID;
  }

  const bool cancelled = co_await isCancelled();
  auto self = shared_from_this();
  auto work = [self, text, config, target, cancelled] { return self->writeAndVerifyAX(text, config, target, cancelled); };
  const AXTextWriteOutcome outcome = co_await perform(desktop_.accessibility, std::move(work));

  if (outcome.kind == AXTextWriteOutcome::Kind::notAttempted) {
    AppLogger::injection().warning("[INJECTION] ax_write_not_attempted reason=" + outcome.reason);
    co_return co_await injectViaClipboardPaste(text, config, InjectionStrategy::commandV, target, targetClass, previousFront);
  }
  const bool cancelledNow = co_await isCancelled();
  scheduleFrontRestore(previousFront, target, 0, cancelledNow);
  TextInjectionResult::Fields fields{.success = true,
                                     .text = text,
                                     .usedStrategy = InjectionStrategy::axWriteThenVerify,
                                     .targetClass = targetClass,
                                     .contentVerified = outcome.contentVerified,
                                     .caretVerified = outcome.caretVerified};
  switch (outcome.kind) {
    case AXTextWriteOutcome::Kind::failedAfterWrite:
      fields.success = false;
      fields.resultStatus = InjectionResultStatus::failed;
      fields.error = outcome.reason;
      break;
    case AXTextWriteOutcome::Kind::verified:
      fields.resultStatus = InjectionResultStatus::verifiedCorrect;
      break;
    default:  // contentOnly
      fields.resultStatus = InjectionResultStatus::sentUnverified;
      fields.error = outcome.reason;
      break;
  }
  co_return TextInjectionResult::make(std::move(fields));
}

AXTextWriteOutcome DefaultTextInjectionService::writeAndVerifyAX(const std::string& text, const TextInjectionConfig& config,
                                                                 const std::optional<InjectionTargetSnapshot>& target, bool cancelled) {
  if (!target || !target->element) return AXTextWriteOutcome::notAttempted("missing_target");
  if (cancelled || desktop_.secureInputEnabled()) return AXTextWriteOutcome::notAttempted("cancelled_or_secure_input");
  if (config.requiresFocusedTarget && !target->isStillFocusedNow(desktop_)) {
    return AXTextWriteOutcome::notAttempted("target_focus_changed");
  }
  return writeValueAndVerify(text, *target->element);
}

AXTextWriteOutcome DefaultTextInjectionService::writeValueAndVerify(const std::string& text, const AccessibleElement& element) {
  AXAccess access(desktop_.accessibility);
  auto value = access.value(element);
  auto selection = access.selectedTextRange(element);
  std::optional<AXTextInsertionPlan> plan;
  if (value && selection) plan = AXTextInsertionPlan::make(*value, *selection, text);
  if (!plan) return AXTextWriteOutcome::notAttempted("missing_value_or_selection");

  // Insert over the selection, which keeps the rest of the field (its formatting and
  // undo history) untouched; a field that refuses insertions gets its whole value set.
  platform::Accessibility& bus = desktop_.accessibility;
  const AXTextSelectionRange& selected = plan->originalSelection;
  bool written = selected.length == 0 || bus.deleteText(element, selected.location, selected.location + selected.length);
  written = written && bus.insertText(element, selected.location, text);
  if (!written && !access.setValue(element, plan->expectedValue)) return AXTextWriteOutcome::notAttempted("set_value_failed");

  bool contentMatched = false;
  bool caretMatched = false;
  for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scaled(kVerifyPauseMs)));
    access.setSelectedTextRange(element, plan->expectedCaret);
    contentMatched = access.value(element) == plan->expectedValue;
    caretMatched = access.selectedTextRange(element) == plan->expectedCaret;
    if (contentMatched && caretMatched) return AXTextWriteOutcome::verified();
  }
  if (contentMatched) return AXTextWriteOutcome::contentOnly("caret_verification_failed");
  return AXTextWriteOutcome::failedAfterWrite("AX write verification failed", false, caretMatched);
}

}  // namespace parlix
