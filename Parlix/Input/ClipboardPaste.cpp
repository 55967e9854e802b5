// The clipboard paste: gate, lease, paste shortcut, landing policy and the clipboard's
// return.
#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>

#include "Parlix/Input/DefaultTextInjectionService.h"
#include "Parlix/Input/FocusedAppSnapshot.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

using Clock = std::chrono::steady_clock;

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How long a restore waits beyond its delay for the target to fetch the pasted content,
// when it has not yet: restoring first would let the target paste the old content.
constexpr int64_t kConsumeGraceMs = 2000;
constexpr int64_t kConsumePollMs = 20;

}  // namespace

awaitable<bool> DefaultTextInjectionService::canProceedWithPaste(bool requireFocus, const std::optional<InjectionTargetSnapshot>& target) {
  if (co_await isCancelled()) co_return false;
  if (!requireFocus) co_return true;
  if (desktop_.secureInputEnabled() || !target) co_return false;
  const bool focused = co_await target->isStillFocused(desktop_);
  if (!focused) co_return false;
  const bool cancelled = co_await isCancelled();
  co_return !cancelled && !desktop_.secureInputEnabled();
}

TextInjectionResult DefaultTextInjectionService::makePasteFailureResult(const std::string& text, InjectionStrategy strategy,
                                                                        const InjectionTargetClass& targetClass) {
  return TextInjectionResult::make({.success = false,
                                    .text = text,
                                    .usedStrategy = strategy,
                                    .error = "target_focus_changed",
                                    .resultStatus = InjectionResultStatus::failed,
                                    .targetClass = targetClass,
                                    .contentVerified = false});
}

awaitable<TextInjectionResult> DefaultTextInjectionService::injectViaClipboardPaste(std::string text, TextInjectionConfig config,
                                                                                    InjectionStrategy strategy,
                                                                                    std::optional<InjectionTargetSnapshot> target,
                                                                                    InjectionTargetClass targetClass,
                                                                                    std::optional<int32_t> frontPIDBefore) {
  if (!(co_await canProceedWithPaste(config.requiresFocusedTarget, target))) co_return makePasteFailureResult(text, strategy, targetClass);

  std::optional<AXTextInsertionPlan> plan;
  std::optional<int32_t> previousFront = frontPIDBefore;
  if (config.requiresFocusedTarget) {
    if (!(co_await canProceedWithPaste(true, target))) co_return makePasteFailureResult(text, strategy, targetClass);
  } else {
    const GateResult gate = co_await focusGate(target);
    if (gate.fallBack) {
      co_return co_await injectViaClipboardPaste(text, config, strategy, std::nullopt, targetClass, std::nullopt);
    }
    if (co_await isCancelled()) co_return makePasteFailureResult(text, strategy, targetClass);
    if (target && target->element) {
      platform::Accessibility& bus = desktop_.accessibility;
      auto element = *target->element;
      auto makePlan = [&bus, element, text]() -> std::optional<AXTextInsertionPlan> {
        AXAccess access(bus);
        auto value = access.value(element);
        auto selection = access.selectedTextRange(element);
        if (!value || !selection) return std::nullopt;
        return AXTextInsertionPlan::make(*value, *selection, text);
      };
      plan = co_await perform(bus, std::move(makePlan));
    }
    if (!previousFront) previousFront = gate.previousFrontPID;
  }

  std::optional<RichMarkdownPaste::Surface> surface;
  if (target) {
    platform::Accessibility& bus = desktop_.accessibility;
    auto probe = [&bus, snapshot = *target] {
      AXAccess access(bus);
      return RichMarkdownPaste::surface(access, &snapshot, true);
    };
    surface = co_await perform(bus, std::move(probe));
  }

  const CursorPaster::PasteRoute route =
      strategy == InjectionStrategy::appleScript ? CursorPaster::PasteRoute::appleScript : CursorPaster::PasteRoute::commandV;
  PasteOutcome outcome = co_await pasteOnInputQueue(text, target, surface, config.requiresFocusedTarget, route);
  if (outcome.kind == PasteOutcome::Kind::frontmostChanged) {
    AppLogger::injection().warning("[INJECTION] focus_gate_fallback reason=frontmost_changed_before_paste bundleId=" +
                                       (target && target->bundleId ? *target->bundleId : std::string("nil")),
                                   LogTier::p0);
    co_return co_await injectViaClipboardPaste(text, config, strategy, std::nullopt, targetClass, std::nullopt);
  }
  if (outcome.kind == PasteOutcome::Kind::failed) {
    scheduleFrontRestore(previousFront, target, 0, false);
    co_return TextInjectionResult::make({.success = false,
                                         .text = text,
                                         .usedStrategy = strategy,
                                         .error = outcome.error,
                                         .resultStatus = InjectionResultStatus::failed,
                                         .targetClass = targetClass,
                                         .clipboardRestored = outcome.clipboardRestored,
                                         .contentVerified = false,
                                         .plainTextClipboard = outcome.plainTextClipboard});
  }

  const TextInjectionResult::Time pasteSentAt = std::chrono::system_clock::now();
  const Clock::time_point pasteSent = Clock::now();
  const ClipboardLease lease = *outcome.lease;
  observeRichPasteOutcome(text, target, surface);
  const PastePolicyMode policy = pasteVerificationPolicy(config, targetClass, plan.has_value());
  const InjectionStrategy sentStrategy =
      outcome.route == CursorPaster::PasteRoute::appleScript ? InjectionStrategy::appleScript : InjectionStrategy::commandV;
  TextInjectionResult::Fields fields{.success = true,
                                     .text = text,
                                     .usedStrategy = sentStrategy,
                                     .resultStatus = InjectionResultStatus::sentUnverified,
                                     .targetClass = targetClass,
                                     .contentVerified = false,
                                     .plainTextClipboard = true,
                                     .restoreScheduledAfterPaste = true,
                                     .pasteSentAt = pasteSentAt};
  auto self = shared_from_this();
  switch (policy.kind) {
    case PastePolicyMode::Kind::restoreLater: {
      asio::co_spawn(queue_.executor(), restoreLater(lease, policy.restoreDelayMs, pasteSent), [self](std::exception_ptr error) {
        if (error) LogIfThrown{"clipboard restore"}(error);
      });
      scheduleFrontRestore(previousFront, target, 250, false);
      co_return TextInjectionResult::make(std::move(fields));
    }
    case PastePolicyMode::Kind::deferredVerification: {
      asio::co_spawn(queue_.executor(),
                     runDeferredVerification(lease, *plan, *target, policy.verificationDelayMs, policy.restoreDelayMs, pasteSent,
                                             outcome.route),
                     [self](std::exception_ptr error) {
                       if (error) LogIfThrown{"deferred paste verification"}(error);
                     });
      fields.verificationDeferred = true;
      co_return TextInjectionResult::make(std::move(fields));
    }
    case PastePolicyMode::Kind::inlineVerification:
      co_return co_await verifyInline(text, config, *target, targetClass, *plan, lease, outcome.route, policy, previousFront,
                                      pasteSentAt, pasteSent);
    case PastePolicyMode::Kind::restoreFocused: {
      fields.clipboardRestored = co_await restoreAfterPaste(lease, policy.restoreDelayMs, pasteSent);
      co_return TextInjectionResult::make(std::move(fields));
    }
  }
  co_return TextInjectionResult::make(std::move(fields));
}

awaitable<void> DefaultTextInjectionService::awaitPasteConsumed(const ClipboardLease& lease) {
  platform::Clipboard& clipboard = desktop_.clipboard;
  for (int64_t waited = 0; waited < scaled(kConsumeGraceMs); waited += kConsumePollMs) {
    if (clipboard.servedRequests() > lease.servedAtWrite || !clipboard.ownsContent()) break;
    asio::steady_timer poll(co_await asio::this_coro::executor, std::chrono::milliseconds(kConsumePollMs));
    co_await poll.async_wait(asio::as_tuple(use_awaitable));
  }
  platform::WindowSystem& windows = desktop_.windows;
  auto roundTrip = [&windows] {
    auto front = windows.activeWindow();
    return front && windows.roundTrip(front->window, std::chrono::seconds(1));
  };
  co_await onInput(std::move(roundTrip));
}

awaitable<void> DefaultTextInjectionService::restoreLater(ClipboardLease lease, int64_t restoreDelayMs, Clock::time_point pasteSent) {
  co_await restoreAfterPaste(lease, restoreDelayMs, pasteSent);
}

awaitable<std::optional<bool>> DefaultTextInjectionService::restoreAfterPaste(const ClipboardLease& lease, int64_t restoreDelayMs,
                                                                              Clock::time_point pasteSent) {
  const int64_t left = std::max<int64_t>(0, scaled(restoreDelayMs) - millisecondsSince(pasteSent));
  if (left >= 1) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(left));
    co_await timer.async_wait(asio::as_tuple(use_awaitable));
  }
  // Give a target that has not fetched the pasted content yet a moment more: once the
  // old content is back, a late fetch would paste it instead.
  platform::Clipboard& clipboard = desktop_.clipboard;
  for (int64_t waited = 0; waited < scaled(kConsumeGraceMs); waited += kConsumePollMs) {
    const bool fetched = clipboard.servedRequests() > lease.servedAtWrite || !clipboard.ownsContent();
    if (fetched || !lease.shouldRestoreOriginal) break;
    asio::steady_timer poll(co_await asio::this_coro::executor, std::chrono::milliseconds(kConsumePollMs));
    co_await poll.async_wait(asio::as_tuple(use_awaitable));
  }
  auto restore = [lease] { return lease.restoreOriginal(); };
  co_return co_await onInput(std::move(restore));
}

awaitable<DefaultTextInjectionService::PasteOutcome> DefaultTextInjectionService::pasteOnInputQueue(
    std::string text, std::optional<InjectionTargetSnapshot> target, std::optional<RichMarkdownPaste::Surface> surface,
    bool focusRequired, CursorPaster::PasteRoute route) {
  PasteOutcome outcome;
  if ((co_await isCancelled()) || desktop_.secureInputEnabled()) {
    outcome.error = "cancelled_or_secure_input";
    co_return outcome;
  }
  const std::optional<FocusedAppSnapshot> front = FocusedAppSnapshot::frontmost(desktop_.windows);
  const std::optional<int32_t> frontPID = front ? std::optional<int32_t>(front->pid) : std::nullopt;
  const std::optional<int32_t> targetPID = target ? std::optional<int32_t>(target->appPID) : std::nullopt;
  const PrePasteFocusDecision decision = prePasteFocusDecision(focusRequired, targetPID, frontPID);
  if (focusRequired && decision != PrePasteFocusDecision::proceed) {
    outcome.error = "target_focus_changed";
    co_return outcome;
  }
  if (!focusRequired && target && decision == PrePasteFocusDecision::frontmostChanged) {
    outcome.kind = PasteOutcome::Kind::frontmostChanged;
    co_return outcome;
  }

  const std::optional<std::string> bundleId = target && target->bundleId ? target->bundleId : (front ? front->bundleId : std::nullopt);
  const std::optional<std::string> html = RichMarkdownPaste::html(text, bundleId, surface);
  AppLogger::injection().info(
      fmt::format("[INJECTION] rich_paste surface={} editor={} rich={}",
                  surface ? std::string(RichMarkdownPaste::kKindTable.raw(surface->kind)) : std::string("assumed"),
                  surface && surface->editor ? *surface->editor : std::string("-"), html ? "true" : "false"),
      LogTier::p0);

  platform::Clipboard& clipboard = desktop_.clipboard;
  auto& provider = accessProvider_;
  auto acquire = [&clipboard, &provider, text, html] { return ClipboardLease::acquire(clipboard, text, html, true, provider); };
  auto lease = co_await onInput(std::move(acquire));
  if (!lease) {
    outcome.error = CursorPaster::PasteError::description(CursorPaster::PasteError::Case::clipboardFailed);
    co_return outcome;
  }
  auto ownership = [lease] { return lease->stillOwnsPasteboard(); };
  const bool owned = co_await onInput(std::move(ownership));
  if (!owned) {
    AppLogger::injection().warning("[INJECTION] clipboard_paste_aborted reason=clipboard_changed_before_paste");
    outcome.error = CursorPaster::PasteError::description(CursorPaster::PasteError::Case::clipboardChangedBeforePaste);
    outcome.clipboardRestored = false;
    outcome.plainTextClipboard = true;
    co_return outcome;
  }
  std::optional<std::string> sendError;
  try {
    outcome.route = co_await shielded(paster_.sendPaste(route));
  } catch (const std::exception& error) {
    sendError = error.what();
  }
  if (sendError) {
    outcome.error = *sendError;
    auto restore = [lease] { return lease->restoreOriginal(); };
    outcome.clipboardRestored = co_await onInput(std::move(restore));
    outcome.plainTextClipboard = true;
    co_return outcome;
  }
  outcome.kind = PasteOutcome::Kind::sent;
  outcome.lease = lease;
  co_return outcome;
}

}  // namespace parlix
