// Capturing the injection target and testing that it still has the focus.
#include "Parlix/Input/InjectionTargetSnapshot.h"

#include "Parlix/Input/ScreenCoordinates.h"
#include "Parlix/Input/TargetAppClassifier.h"
#include "Platform/Desktop/CaretExtents.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr auto kCaptureTimeout = std::chrono::milliseconds(100);

}  // namespace

std::optional<InjectionSelectionSnapshot> InjectionSelectionSnapshot::capture(AXAccess& access, const AccessibleElement& element) {
  auto range = access.selectedTextRange(element);
  if (!range) return std::nullopt;
  return InjectionSelectionSnapshot{range};
}

bool restoreSelection(AXAccess& access, const InjectionSelectionSnapshot& selection, const AccessibleElement& element) {
  if (!selection.range) return false;
  const AXTextSelectionRange wanted = *selection.range;
  if (wanted.location < 0 || wanted.length < 0) return false;
  if (access.selectedTextRange(element) == wanted) return true;
  if (!access.setSelectedTextRange(element, wanted)) return false;
  return access.selectedTextRange(element) == wanted;
}

std::optional<platform::Rect> resolveCaretFrame(InjectionDesktop& desktop, const AccessibleElement& element) {
  auto caret = platform::caretExtents(desktop.accessibility, element);
  if (!caret) return std::nullopt;
  const auto screens = desktop.windows.screens();
  return ScreenCoordinates::flipped(*caret, ScreenCoordinates::desktopHeight(screens));
}

bool InjectionTargetSnapshot::frontmostMatches(const std::optional<FocusedAppSnapshot>& frontmost,
                                               std::optional<int32_t> expectedAppPID,
                                               const std::optional<std::string>& expectedBundleID) {
  if (!expectedAppPID && !expectedBundleID) return true;
  if (!frontmost) return false;
  if (expectedAppPID && *expectedAppPID != frontmost->pid) return false;
  if (!expectedBundleID) return true;
  if (!frontmost->bundleId) return false;
  return UnicodeText::caseInsensitiveKey(*frontmost->bundleId) == UnicodeText::caseInsensitiveKey(*expectedBundleID);
}

awaitable<std::optional<InjectionTargetSnapshot>> InjectionTargetSnapshot::captureCurrent(
    InjectionDesktop& desktop, bool includeCaretFrame, std::optional<int32_t> expectedAppPID,
    std::optional<std::string> expectedBundleID, std::function<bool()> secureInputProvider) {
  if (!secureInputProvider) secureInputProvider = [&desktop] { return desktop.secureInputEnabled(); };
  if (secureInputProvider()) co_return std::nullopt;
  const std::optional<FocusedAppSnapshot> frontmost = FocusedAppSnapshot::frontmost(desktop.windows);
  if (!frontmostMatches(frontmost, expectedAppPID, expectedBundleID)) co_return std::nullopt;
  auto work = [&desktop, frontmost, includeCaretFrame, secureInputProvider]() -> std::optional<InjectionTargetSnapshot> {
    if (secureInputProvider()) return std::nullopt;
    return captureFocused(desktop, frontmost, includeCaretFrame);
  };
  co_return co_await perform(desktop.accessibility, std::move(work));
}

std::optional<InjectionTargetSnapshot> InjectionTargetSnapshot::captureFocused(InjectionDesktop& desktop,
                                                                               const std::optional<FocusedAppSnapshot>& frontmost,
                                                                               bool includeCaretFrame) {
  AXAccess access(desktop.accessibility);
  access.setMessagingTimeout(kCaptureTimeout);
  // The desktop's focused element, or, when that is another application's, the focused
  // element of the application in front.
  std::optional<AccessibleElement> element = desktop.accessibility.focusedElement();
  if (frontmost && (!element || access.processId(*element) != frontmost->pid)) {
    if (auto own = desktop.accessibility.focusedElement(frontmost->pid)) element = own;
  }
  if (!element) return std::nullopt;

  InjectionTargetSnapshot snapshot;
  const std::optional<int32_t> pid = access.processId(*element);
  if (!pid && !frontmost) return std::nullopt;
  if (!pid || (frontmost && *pid == frontmost->pid)) {
    snapshot.appPID = frontmost->pid;
    snapshot.bundleId = frontmost->bundleId;
  } else {
    snapshot.appPID = *pid;
  }
  snapshot.element = element;
  snapshot.role = access.role(*element);
  snapshot.subrole = access.subrole(*element);
  snapshot.elementIdentifier = access.identifier(*element);
  if (isSecureAccessibilityField(snapshot.role, snapshot.subrole, desktop.secureInputEnabled())) return std::nullopt;
  snapshot.window = desktop.accessibility.focusedWindow(snapshot.appPID);
  snapshot.targetClass =
      TargetAppClassifier::classify(snapshot.bundleId, snapshot.role, snapshot.subrole, &*snapshot.element, &access);
  snapshot.selection = InjectionSelectionSnapshot::capture(access, *element);
  if (includeCaretFrame) snapshot.caretFrame = resolveCaretFrame(desktop, *element);
  return snapshot;
}

awaitable<bool> InjectionTargetSnapshot::isStillFocused(InjectionDesktop& desktop) const {
  if (desktop.secureInputEnabled()) co_return false;
  auto work = [&desktop, copy = *this] { return !desktop.secureInputEnabled() && copy.isStillFocusedNow(desktop); };
  co_return co_await perform(desktop.accessibility, std::move(work));
}

bool InjectionTargetSnapshot::isStillFocusedNow(InjectionDesktop& desktop) const {
  if (desktop.secureInputEnabled() || !element) return false;
  auto focused = desktop.accessibility.focusedElement();
  if (!focused) return false;
  return desktop.accessibility.processId(*focused) == appPID && *focused == *element;
}

}  // namespace parlix
