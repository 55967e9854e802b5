// The target of an injection, captured once: the application in front, its focused
// element and window, role, subrole, identifier, selection, caret rectangle and class.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Parlix/Input/AXAccess.h"
#include "Parlix/Input/FocusedAppSnapshot.h"
#include "Parlix/Input/InjectionDesktop.h"
#include "Parlix/Input/InjectionTargetClass.h"
#include "Platform/Desktop/Geometry.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// The element's selection at capture time. (The bus has no marker ranges: the character
// range is the whole selection.)
struct InjectionSelectionSnapshot {
  std::optional<AXTextSelectionRange> range;

  // nullopt when the element has no selection or caret. Accessibility thread.
  static std::optional<InjectionSelectionSnapshot> capture(AXAccess& access, const AccessibleElement& element);
};

// Puts a captured selection back; true when the element now has it. Accessibility thread.
bool restoreSelection(AXAccess& access, const InjectionSelectionSnapshot& selection, const AccessibleElement& element);

// A value; copies share the elements. Equal when process, application id, caret frame,
// role, subrole and class are (element, window, identifier and selection take no part).
struct InjectionTargetSnapshot {
  int32_t appPID = 0;
  std::optional<std::string> bundleId;
  std::optional<AccessibleElement> element;
  std::optional<AccessibleElement> window;
  std::optional<platform::Rect> caretFrame;  // bottom-left screen coordinates
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  InjectionTargetClass targetClass = InjectionTargetClass::unknown();
  std::optional<std::string> elementIdentifier;
  std::optional<InjectionSelectionSnapshot> selection;

  // The focused element of the application in front, or nothing: secure input on
  // (asked before and again on the accessibility thread), the expectations not met (a
  // bundle id compares ignoring case), no focused element, or a password field.
  // `secureInputProvider`: by default the desktop's password-field test. Any task.
  static awaitable<std::optional<InjectionTargetSnapshot>> captureCurrent(InjectionDesktop& desktop, bool includeCaretFrame,
                                                                          std::optional<int32_t> expectedAppPID,
                                                                          std::optional<std::string> expectedBundleID,
                                                                          std::function<bool()> secureInputProvider = {});
  static bool frontmostMatches(const std::optional<FocusedAppSnapshot>& frontmost, std::optional<int32_t> expectedAppPID,
                               const std::optional<std::string>& expectedBundleID);
  // The capture itself. Accessibility thread.
  static std::optional<InjectionTargetSnapshot> captureFocused(InjectionDesktop& desktop,
                                                               const std::optional<FocusedAppSnapshot>& frontmost,
                                                               bool includeCaretFrame);

  // Whether the captured element still has the keyboard focus. Any task.
  awaitable<bool> isStillFocused(InjectionDesktop& desktop) const;
  // The same, on the accessibility thread.
  bool isStillFocusedNow(InjectionDesktop& desktop) const;

  bool operator==(const InjectionTargetSnapshot& other) const {
    return appPID == other.appPID && bundleId == other.bundleId && caretFrame == other.caretFrame && role == other.role &&
           subrole == other.subrole && targetClass == other.targetClass;
  }
};

// The caret rectangle of a focused element in bottom-left screen coordinates; nullopt
// when the element gives none. Accessibility thread.
std::optional<platform::Rect> resolveCaretFrame(InjectionDesktop& desktop, const AccessibleElement& element);

}  // namespace parlix
