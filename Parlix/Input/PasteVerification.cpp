// Where a paste landed: read back and classified, one retry for native fields, a repair
// of a stale paste for web targets checked later, and what rich pastes taught us.
#include <fmt/format.h>

#include "Parlix/Input/DefaultTextInjectionService.h"
#include "Parlix/Input/FocusedAppSnapshot.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Desktop/TextOffsets.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kRetryCheckMs = 180;
constexpr int64_t kRichOutcomeDelayMs = 900;

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++count;
  return count;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

AXTextVerification DefaultTextInjectionService::classifyLanding(const AXTextInsertionPlan& plan,
                                                                const std::optional<std::string>& observedValue,
                                                                const std::optional<AXTextSelectionRange>& observedRange) {
  const bool caret = observedRange && *observedRange == plan.expectedCaret;
  if (!observedValue) return {false, caret, PasteLandingState::unreadable};
  if (*observedValue == plan.expectedValue) return {true, caret, PasteLandingState::landed};
  if (*observedValue == plan.currentValue) return {false, caret, PasteLandingState::unchanged};
  return {false, caret, PasteLandingState::mismatch};
}

AXTextVerification DefaultTextInjectionService::classifyLandingLeniently(const AXTextInsertionPlan& plan,
                                                                         const std::optional<std::string>& observedValue,
                                                                         const std::optional<AXTextSelectionRange>& observedRange) {
  const AXTextVerification exact = classifyLanding(plan, observedValue, observedRange);
  if (exact.contentVerified || !observedValue || *observedValue == plan.currentValue || plan.insertedText.empty() ||
      observedValue->find(plan.insertedText) == std::string::npos) {
    return exact;
  }
  // A field that reformats around the text still holds it; a doubled paste does not pass.
  if (occurrences(*observedValue, plan.insertedText) <= occurrences(plan.expectedValue, plan.insertedText)) {
    return {true, exact.caretVerified, PasteLandingState::landed};
  }
  return exact;
}

AXTextVerification DefaultTextInjectionService::verifyPasteLanding(const AXTextInsertionPlan& plan,
                                                                   const std::optional<InjectionTargetSnapshot>& target) {
  if (!target || !target->element) return {false, false, PasteLandingState::unreadable};
  AXAccess access(desktop_.accessibility);
  const AXTextVerification exact = classifyLanding(plan, access.value(*target->element), access.selectedTextRange(*target->element));
  if (exact.contentVerified) return exact;
  return classifyLandingLeniently(plan, access.value(*target->element), access.selectedTextRange(*target->element));
}

awaitable<bool> DefaultTextInjectionService::retryPasteFromLease(const ClipboardLease& lease, CursorPaster::PasteRoute route) {
  auto ownership = [lease] { return lease.stillOwnsPasteboard(); };
  if (!(co_await onInput(std::move(ownership)))) {
    AppLogger::injection().warning("[INJECTION] clipboard_retry_skipped reason=clipboard_changed_before_retry");
    co_return false;
  }
  std::optional<std::string> failure;
  try {
    co_await shielded(paster_.sendPaste(route));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    AppLogger::injection().warning("[INJECTION] clipboard_retry_failed error=" + *failure);
    co_return false;
  }
  co_return true;
}

bool DefaultTextInjectionService::selectStaleClipboardText(const AXTextInsertionPlan& plan, const InjectionTargetSnapshot& target,
                                                           const std::optional<std::string>& originalText) {
  if (!target.element) return false;
  AXAccess access(desktop_.accessibility);
  auto value = access.value(*target.element);
  if (!originalText || originalText->empty() || !value) return false;
  auto stale = AXTextInsertionPlan::make(plan.currentValue, plan.originalSelection, *originalText);
  if (!stale || *value != stale->expectedValue) return false;
  return access.setSelectedTextRange(*target.element,
                                     {plan.originalSelection.location, platform::TextOffsets::utf16Length(*originalText)});
}

awaitable<TextInjectionResult> DefaultTextInjectionService::verifyInline(
    std::string text, TextInjectionConfig config, InjectionTargetSnapshot target, InjectionTargetClass targetClass,
    AXTextInsertionPlan plan, ClipboardLease lease, CursorPaster::PasteRoute route, PastePolicyMode policy,
    std::optional<int32_t> previousFrontPID, TextInjectionResult::Time pasteSentAt, Clock::time_point pasteSent) {
  (void)config;
  co_await sleepMs(policy.verificationDelayMs);
  // A loaded desktop may not have handled the paste yet: reading now would find the
  // field unchanged.
  co_await awaitPasteConsumed(lease);
  auto self = shared_from_this();
  auto verify = [self, plan, target] { return self->verifyPasteLanding(plan, target); };
  AXTextVerification v = co_await perform(desktop_.accessibility, verify);
  int retryCount = 0;
  const bool retry = policy.retryAllowed && !v.contentVerified &&
                     (v.landing == PasteLandingState::unchanged || v.landing == PasteLandingState::mismatch) &&
                     targetClass.kind() == InjectionTargetClass::Kind::nativeAX && targetClass.verifiable();
  if (retry) {
    co_await activateTarget(target);
    if (co_await ensureTargetFocused(target)) {
      if (co_await retryPasteFromLease(lease, route)) {
        co_await sleepMs(kRetryCheckMs);
        co_await awaitPasteConsumed(lease);
        v = co_await perform(desktop_.accessibility, verify);
        retryCount = 1;
      }
    }
  }
  if (!v.contentVerified) {
    AppLogger::injection().warning(fmt::format("[INJECTION] paste_verification_failed landing={} retryCount={} targetClass={}",
                                               kPasteLandingStateTable.raw(v.landing), retryCount, targetClass.description()),
                                   LogTier::p0);
  }
  scheduleFrontRestore(previousFrontPID, target, 0, false);
  const std::optional<bool> restored = co_await restoreAfterPaste(lease, policy.restoreDelayMs, pasteSent);

  TextInjectionResult::Fields fields{.success = true,
                                     .text = text,
                                     .usedStrategy = route == CursorPaster::PasteRoute::appleScript ? InjectionStrategy::appleScript
                                                                                                    : InjectionStrategy::commandV,
                                     .retryCount = retryCount,
                                     .resultStatus = InjectionResultStatus::sentUnverified,
                                     .targetClass = targetClass,
                                     .clipboardRestored = restored,
                                     .contentVerified = false,
                                     .caretVerified = v.caretVerified,
                                     .plainTextClipboard = true,
                                     .restoreScheduledAfterPaste = true,
                                     .pasteSentAt = pasteSentAt};
  if (v.contentVerified && v.caretVerified) {
    fields.resultStatus = InjectionResultStatus::verifiedCorrect;
    fields.contentVerified = true;
    fields.caretVerified = true;
  } else if (v.contentVerified) {
    fields.contentVerified = true;
    fields.caretVerified = false;
  }
  co_return TextInjectionResult::make(std::move(fields));
}

awaitable<void> DefaultTextInjectionService::runDeferredVerification(ClipboardLease lease, AXTextInsertionPlan plan,
                                                                     InjectionTargetSnapshot target, int64_t verificationDelayMs,
                                                                     int64_t restoreDelayMs, Clock::time_point pasteSent,
                                                                     CursorPaster::PasteRoute route) {
  co_await sleepMs(verificationDelayMs);
  co_await awaitPasteConsumed(lease);
  auto self = shared_from_this();
  auto verify = [self, plan, target] { return self->verifyPasteLanding(plan, target); };
  AXTextVerification v = co_await perform(desktop_.accessibility, verify);
  bool repairAttempted = false;
  bool repairSucceeded = false;
  if (v.landing == PasteLandingState::mismatch) {
    // A paste of the content the lease displaced: select it and paste again.
    auto ownership = [lease] { return lease.stillOwnsPasteboard(); };
    const bool owned = co_await onInput(std::move(ownership));
    const auto front = FocusedAppSnapshot::frontmost(desktop_.windows);
    bool ready = owned && front && front->pid == target.appPID;
    if (ready) {
      auto context = [self, target] { return self->sameContextOutcome(target); };
      const FocusGateOutcome outcome = co_await perform(desktop_.accessibility, context);
      ready = outcome == FocusGateOutcome::confirmed || outcome == FocusGateOutcome::sameContext;
    }
    if (ready) {
      auto select = [self, plan, target, original = lease.originalPlainText] {
        return self->selectStaleClipboardText(plan, target, original);
      };
      ready = co_await perform(desktop_.accessibility, select);
    }
    if (ready) {
      repairAttempted = true;
      if (co_await retryPasteFromLease(lease, route)) {
        co_await sleepMs(verificationDelayMs);
        v = co_await perform(desktop_.accessibility, verify);
        repairSucceeded = v.contentVerified;
      }
    }
  }
  const int64_t elapsed = millisecondsSince(pasteSent);
  std::optional<bool> restored;
  if (v.contentVerified) {
    auto restore = [lease] { return lease.restoreOriginal(); };
    restored = co_await onInput(std::move(restore));
  } else {
    restored = co_await restoreAfterPaste(lease, restoreDelayMs, pasteSent);
  }
  AppLogger::injection().info(
      fmt::format("[INJECTION] deferred_verification contentVerified={} caretVerified={} landing={} repairAttempted={} "
                  "repairSucceeded={} clipboardRestored={} verifyMs={}",
                  boolText(v.contentVerified), boolText(v.caretVerified), kPasteLandingStateTable.raw(v.landing),
                  boolText(repairAttempted), boolText(repairSucceeded), restored ? boolText(*restored) : "nil", elapsed),
      LogTier::p0);
}

void DefaultTextInjectionService::observeRichPasteOutcome(const std::string& text, const std::optional<InjectionTargetSnapshot>& target,
                                                          const std::optional<RichMarkdownPaste::Surface>& surface) {
  if (!target || !target->element || !surface) return;
  if (!RichMarkdownPaste::html(text, target->bundleId, surface)) return;
  const std::vector<std::string> anchors = RichMarkdownPaste::verificationAnchors(text);
  if (anchors.empty()) return;
  const std::string key = RichMarkdownPaste::outcomeKey(target->bundleId, *surface);
  auto self = shared_from_this();
  auto observe = [](std::shared_ptr<DefaultTextInjectionService> self, AccessibleElement element, std::vector<std::string> anchors,
                    std::string key) -> awaitable<void> {
    co_await self->sleepMs(kRichOutcomeDelayMs);
    platform::Accessibility& bus = self->desktop_.accessibility;
    auto read = [&bus, element] {
      AXAccess access(bus);
      return RichMarkdownPaste::readFieldValue(access, element);
    };
    const std::optional<std::string> value = co_await perform(bus, std::move(read));
    const std::optional<bool> ignored = RichMarkdownPaste::landingOutcome(value, anchors);
    RichMarkdownPaste::recordOutcome(ignored, key, platform::UserDefaults::standard());
    AppLogger::injection().info(fmt::format("[INJECTION] rich_paste_outcome key={} outcome={}", key,
                                            !ignored ? "unknown" : (*ignored ? "ignored" : "rendered")),
                                LogTier::p0);
  };
  asio::co_spawn(queue_.executor(), observe(self, *target->element, anchors, key), logIfThrown("rich paste outcome"));
}

}  // namespace parlix
