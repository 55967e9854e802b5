// Reading fields back: the one with the keyboard focus, or a captured target's; never a
// password field.
#include "Parlix/Input/DefaultTextInjectionService.h"
#include "Parlix/Input/FocusedAppSnapshot.h"
#include "Parlix/Input/FocusedTextReader.h"

namespace parlix {

namespace {

constexpr auto kObservationTimeout = std::chrono::milliseconds(250);

}  // namespace

awaitable<std::optional<FocusedFieldSnapshot>> DefaultTextInjectionService::readFocusedFieldText() {
  if (desktop_.secureInputEnabled()) co_return std::nullopt;
  const auto front = FocusedAppSnapshot::frontmost(desktop_.windows);
  const std::optional<std::string> bundleId = front ? front->bundleId : std::nullopt;
  auto self = shared_from_this();
  auto read = [self, bundleId]() -> std::optional<FocusedFieldSnapshot> {
    InjectionDesktop& desktop = self->desktop_;
    if (desktop.secureInputEnabled()) return std::nullopt;
    auto focused = desktop.accessibility.focusedElement();
    if (!focused || desktop.secureInputEnabled()) return std::nullopt;
    AXAccess access(desktop.accessibility);
    const std::optional<int32_t> pid = access.processId(*focused);
    auto reading = FocusedTextReader::read(access, *focused, pid, bundleId, false);
    for (const auto& child : reading ? std::vector<AccessibleElement>{} : access.children(*focused, 64)) {
      reading = FocusedTextReader::read(access, child, pid, bundleId, true);
      if (reading) break;
    }
    if (!reading) return std::nullopt;
    return reading->snapshot(std::chrono::system_clock::now());
  };
  co_return co_await perform(desktop_.accessibility, std::move(read));
}

awaitable<std::optional<FocusedFieldSnapshot>> DefaultTextInjectionService::readFieldText(InjectionTargetSnapshot target) {
  if (desktop_.secureInputEnabled()) co_return std::nullopt;
  auto self = shared_from_this();
  auto read = [self, target]() -> std::optional<FocusedFieldSnapshot> {
    InjectionDesktop& desktop = self->desktop_;
    if (desktop.secureInputEnabled() || !target.element) return std::nullopt;
    AXAccess access(desktop.accessibility);
    access.setMessagingTimeout(kObservationTimeout);
    if (desktop.secureInputEnabled()) return std::nullopt;
    auto reading = FocusedTextReader::read(access, *target.element, target.appPID, target.bundleId, false);
    if (!reading) return std::nullopt;
    FocusedFieldSnapshot snapshot = reading->snapshot(std::chrono::system_clock::now());
    snapshot.appPID = target.appPID;
    snapshot.bundleIdentifier = target.bundleId ? target.bundleId : reading->bundleIdentifier;
    snapshot.role = target.role ? target.role : reading->role;
    snapshot.subrole = target.subrole ? target.subrole : reading->subrole;
    return snapshot;
  };
  co_return co_await performObservation(std::move(read));
}

}  // namespace parlix
