// The insertion plan: the field's value with the selection replaced, in UTF-16 units.
#include "Parlix/Input/AXTextInsertionPlan.h"

#include "Platform/Desktop/TextOffsets.h"

namespace parlix {

std::optional<AXTextInsertionPlan> AXTextInsertionPlan::make(const std::string& currentValue, AXTextSelectionRange selection,
                                                             const std::string& insertedText) {
  using platform::TextOffsets;
  if (selection.location < 0 || selection.length < 0) return std::nullopt;
  if (selection.location + selection.length > TextOffsets::utf16Length(currentValue)) return std::nullopt;
  const std::size_t start = TextOffsets::bytesFromUtf16(currentValue, selection.location);
  const std::size_t end = TextOffsets::bytesFromUtf16(currentValue, selection.location + selection.length);
  AXTextInsertionPlan plan;
  plan.currentValue = currentValue;
  plan.originalSelection = selection;
  plan.insertedText = insertedText;
  plan.expectedValue = currentValue.substr(0, start) + insertedText + currentValue.substr(end);
  plan.expectedCaret = {selection.location + TextOffsets::utf16Length(insertedText), 0};
  return plan;
}

}  // namespace parlix
