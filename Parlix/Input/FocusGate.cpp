// The focus gate before a write or paste: bring the target back in front with its
// element focused and its selection as captured; and the later return of the front to
// the application the user had moved to.
#include <fmt/format.h>

#include "Parlix/Input/DefaultTextInjectionService.h"
#include "Parlix/Input/FocusedAppSnapshot.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

constexpr int kFrontPolls = 5;
constexpr int64_t kFrontPollMs = 40;
constexpr int64_t kRefocusWaitMs = 120;
constexpr int64_t kActivationSettleMs = 40;
constexpr int kMaxActivations = 2;

std::string orNil(const std::optional<std::string>& text) { return text ? *text : "nil"; }

}  // namespace

awaitable<DefaultTextInjectionService::GateResult> DefaultTextInjectionService::focusGate(
    const std::optional<InjectionTargetSnapshot>& target) {
  if (!target) co_return GateResult{};
  const auto front = FocusedAppSnapshot::frontmost(desktop_.windows);
  const bool focused = co_await ensureTargetFocused(target);
  if (focused) {
    if (!(co_await restoreOriginalSelection(target))) {
      AppLogger::injection().warning("[INJECTION] focus_gate_fallback reason=selection_restore_failed bundleId=" + orNil(target->bundleId),
                                     LogTier::p0);
    }
    GateResult result;
    if (front && front->pid != target->appPID && front->pid != desktop_.ownPid) result.previousFrontPID = front->pid;
    co_return result;
  }
  AppLogger::injection().warning(fmt::format("[INJECTION] focus_gate_fallback reason=target_unreachable bundleId={} frontPIDBefore={}",
                                             orNil(target->bundleId), front ? front->pid : -1),
                                 LogTier::p0);
  if (front && front->pid != target->appPID) {
    activateApplication(front->pid);
    for (int i = 0; i < kFrontPolls; ++i) {
      co_await sleepMs(kFrontPollMs);
      const auto now = FocusedAppSnapshot::frontmost(desktop_.windows);
      if (now && now->pid == front->pid) break;
    }
  }
  co_return GateResult{std::nullopt, true};
}

awaitable<bool> DefaultTextInjectionService::ensureTargetFocused(const std::optional<InjectionTargetSnapshot>& target) {
  if (!target) co_return true;
  auto self = shared_from_this();
  for (int attempt = 0;; ++attempt) {
    const auto front = FocusedAppSnapshot::frontmost(desktop_.windows);
    if (front && front->pid == target->appPID) {
      if (!target->element) co_return true;
      auto context = [self, snapshot = *target] { return self->sameContextOutcome(snapshot); };
      const FocusGateOutcome outcome = co_await perform(desktop_.accessibility, std::move(context));
      if (outcome == FocusGateOutcome::confirmed) co_return true;
      if (outcome == FocusGateOutcome::sameContext) {
        AppLogger::injection().warning(fmt::format("[INJECTION] focus_gate_same_context attempt={} bundleId={} role={}", attempt,
                                                   orNil(target->bundleId), orNil(target->role)));
        co_return true;
      }
    }
    if (attempt == kMaxActivations) {
      AppLogger::injection().warning(fmt::format("[INJECTION] focus_gate_failed bundleId={} appPID={} role={}", orNil(target->bundleId),
                                                 target->appPID, orNil(target->role)),
                                     LogTier::p0);
      co_return false;
    }
    co_await sleepMs(kRefocusWaitMs);
    co_await activateTarget(target);
  }
}

awaitable<void> DefaultTextInjectionService::activateTarget(const std::optional<InjectionTargetSnapshot>& target) {
  if (!target) co_return;
  activateApplication(target->appPID);
  auto self = shared_from_this();
  // Raising the window is the window manager's part of the activation; what is left is
  // giving the captured element the keyboard focus again.
  auto raise = [self, snapshot = *target] {
    if (snapshot.element) self->desktop_.accessibility.grabFocus(*snapshot.element);
  };
  co_await perform(desktop_.accessibility, std::move(raise));
  co_await sleepMs(kActivationSettleMs);
}

bool DefaultTextInjectionService::activateApplication(int32_t pid) {
  const auto front = FocusedAppSnapshot::frontmost(desktop_.windows);
  if (front && front->pid == pid) return false;
  auto window = desktop_.windows.windowOfProcess(pid);
  if (!window) return false;
  desktop_.windows.activate(window->window);
  return true;
}

DefaultTextInjectionService::FocusGateOutcome DefaultTextInjectionService::sameContextOutcome(const InjectionTargetSnapshot& target) {
  if (desktop_.secureInputEnabled()) return FocusGateOutcome::mismatch;
  platform::Accessibility& bus = desktop_.accessibility;
  auto focused = bus.focusedElement(target.appPID);
  if (!focused || !target.element) return FocusGateOutcome::mismatch;
  if (bus.processId(*focused) != target.appPID) return FocusGateOutcome::mismatch;
  if (*focused == *target.element) return FocusGateOutcome::confirmed;
  AXAccess access(bus);
  auto identifier = access.identifier(*focused);
  if (!target.elementIdentifier || target.elementIdentifier->empty() || identifier != target.elementIdentifier) {
    return FocusGateOutcome::mismatch;
  }
  if (access.role(*focused) != target.role || access.subrole(*focused) != target.subrole) return FocusGateOutcome::mismatch;
  if (!target.window) return FocusGateOutcome::mismatch;
  return access.window(*focused) == target.window ? FocusGateOutcome::sameContext : FocusGateOutcome::mismatch;
}

awaitable<bool> DefaultTextInjectionService::restoreOriginalSelection(const std::optional<InjectionTargetSnapshot>& target) {
  if ((co_await isCancelled()) || desktop_.secureInputEnabled()) co_return false;
  if (!target || !target->selection) co_return true;
  auto self = shared_from_this();
  auto restore = [self, snapshot = *target]() -> bool {
    if (self->desktop_.secureInputEnabled()) return false;
    auto focused = self->desktop_.accessibility.focusedElement(snapshot.appPID);
    if (!focused || self->sameContextOutcome(snapshot) == FocusGateOutcome::mismatch) return false;
    AXAccess access(self->desktop_.accessibility);
    if (restoreSelection(access, *snapshot.selection, *focused)) return true;
    AppLogger::injection().warning("[INJECTION] original_selection_restore_failed bundleId=" + orNil(snapshot.bundleId));
    return false;
  };
  co_return co_await perform(desktop_.accessibility, std::move(restore));
}

void DefaultTextInjectionService::scheduleFrontRestore(std::optional<int32_t> pid, const std::optional<InjectionTargetSnapshot>& target,
                                                       int64_t afterMs, bool cancelled) {
  if (!pid || !target || cancelled) return;
  auto self = shared_from_this();
  asio::co_spawn(queue_.executor(), restoreFrontApplication(pid, afterMs, target), [self](std::exception_ptr error) {
    if (error) LogIfThrown{"front restore"}(error);
  });
}

awaitable<void> DefaultTextInjectionService::restoreFrontApplication(std::optional<int32_t> pid, int64_t afterMs,
                                                                     std::optional<InjectionTargetSnapshot> target) {
  if (!pid || !target) co_return;
  if (afterMs >= 1) co_await sleepMs(afterMs);
  const auto front = FocusedAppSnapshot::frontmost(desktop_.windows);
  if (!front || front->pid != target->appPID) {
    AppLogger::injection().info(fmt::format("[INJECTION] front_restore_skipped reason=frontmost_changed pid={}", *pid), LogTier::p0);
    co_return;
  }
  if (activateApplication(*pid)) {
    const auto app = FocusedAppSnapshot::of(desktop_.windows, *pid);
    AppLogger::injection().info(fmt::format("[INJECTION] front_restored pid={} bundleId={} afterMs={}", *pid, orNil(app.bundleId), afterMs),
                                LogTier::p0);
  } else {
    AppLogger::injection().info(fmt::format("[INJECTION] front_restore_skipped reason=app_unavailable pid={}", *pid), LogTier::p0);
  }
}

}  // namespace parlix
