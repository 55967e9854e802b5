// The attribute vocabulary of the injection code ("AXRole", "AXValue",
// "AXSelectedTextRange", …) spoken over the desktop's accessibility bus.
//
// Roles come from the bus's role and states: a single-line text field or entry is
// "AXTextField", a multi-line one or a terminal "AXTextArea", a password field
// "AXTextField" with subrole "AXSecureTextField", a combo box "AXComboBox", a web
// document "AXWebArea", labels and paragraphs "AXStaticText", buttons "AXButton", lists,
// tables, trees and scroll panes "AXList", "AXTable", "AXOutline", "AXScrollArea",
// windows, frames and dialogs "AXWindow", everything else "AXGroup".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Parlix/Input/AXTextInsertionPlan.h"
#include "Platform/Desktop/Accessibility.h"

namespace parlix {

using platform::AccessibleElement;

// Accessibility thread only (every method asks the bus).
class AXAccess {
 public:
  explicit AXAccess(platform::Accessibility& bus) : bus_(bus) {}

  platform::Accessibility& bus() { return bus_; }

  // The messaging time-out of the requests that follow.
  void setMessagingTimeout(std::chrono::milliseconds limit) { bus_.setRequestTimeout(limit); }

  std::optional<std::string> role(const AccessibleElement& e);
  std::optional<std::string> subrole(const AccessibleElement& e);
  // "AXValue": the element's text (labels and paragraphs without the placeholders of
  // embedded objects).
  std::optional<std::string> value(const AccessibleElement& e);
  // "AXSelectedTextRange": the first selection, else the caret with length 0.
  std::optional<AXTextSelectionRange> selectedTextRange(const AccessibleElement& e);
  std::optional<int64_t> numberOfCharacters(const AccessibleElement& e);
  bool isValueSettable(const AccessibleElement& e);
  bool isSelectedTextRangeSettable(const AccessibleElement& e);
  // Replaces the whole value.
  bool setValue(const AccessibleElement& e, const std::string& value);
  bool setSelectedTextRange(const AccessibleElement& e, AXTextSelectionRange range);
  // "AXDOMIdentifier", else "AXIdentifier".
  std::optional<std::string> identifier(const AccessibleElement& e);
  // "AXWindow": the nearest window, frame or dialog above the element.
  std::optional<AccessibleElement> window(const AccessibleElement& e);
  std::optional<int32_t> processId(const AccessibleElement& e) { return bus_.processId(e); }
  std::optional<std::string> title(const AccessibleElement& e) { return bus_.name(e); }
  // Top-left screen coordinates.
  std::optional<platform::Rect> frame(const AccessibleElement& e) { return bus_.frame(e); }
  std::vector<AccessibleElement> children(const AccessibleElement& e, std::size_t maxCount = 4096) {
    return bus_.children(e, maxCount);
  }
  // The classes of an element of a web page ("AXDOMClassList"); nullopt outside web pages.
  std::optional<std::vector<std::string>> domClassList(const AccessibleElement& e);
  // The editable element of a web page that holds `e` ("AXHighestEditableAncestor").
  std::optional<AccessibleElement> highestEditableAncestor(const AccessibleElement& e);

 private:
  std::optional<std::string> busRole(const AccessibleElement& e) { return bus_.roleName(e); }

  platform::Accessibility& bus_;
};

// A password field, by its role or subrole, or any field while secure input is on.
bool isSecureAccessibilityField(const std::optional<std::string>& role, const std::optional<std::string>& subrole,
                                bool secureInputEnabled);

}  // namespace parlix
