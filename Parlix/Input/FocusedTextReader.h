// The reading of one field's text for the injection service: the text, the selection
// and whose field it is; password fields are never read.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Parlix/Input/AXAccess.h"
#include "Parlix/Input/FocusedFieldSnapshot.h"

namespace parlix {

struct FocusedTextReader {
  struct Reading {
    std::optional<std::string> fullText;
    std::optional<std::string> visibleText;  // absent: the bus does not say what shows
    std::optional<std::string> selectedText;
    std::optional<int32_t> appPID;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<FocusedTextRange> selectedRangeUTF16;

    FocusedFieldSnapshot snapshot(std::chrono::system_clock::time_point capturedAt) const {
      return {fullText, visibleText, selectedText, appPID, bundleIdentifier, role, subrole, selectedRangeUTF16, capturedAt};
    }
  };

  // nullopt for a password field, an element without text, or an empty element that is
  // no text field (a group whose text sits in its children). `isChild`: the element is
  // a child of the focused one. Accessibility thread.
  static std::optional<Reading> read(AXAccess& access, const AccessibleElement& element, std::optional<int32_t> pid,
                                     const std::optional<std::string>& bundleId, bool isChild);
};

}  // namespace parlix
