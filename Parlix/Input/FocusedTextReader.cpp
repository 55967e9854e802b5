// Reading one element's text and selection.
#include "Parlix/Input/FocusedTextReader.h"

#include "Parlix/Input/TargetAppClassifier.h"
#include "Platform/Desktop/TextOffsets.h"

namespace parlix {

std::optional<FocusedTextReader::Reading> FocusedTextReader::read(AXAccess& access, const AccessibleElement& element,
                                                                  std::optional<int32_t> pid, const std::optional<std::string>& bundleId,
                                                                  bool isChild) {
  (void)isChild;
  Reading reading;
  reading.role = access.role(element);
  reading.subrole = access.subrole(element);
  if (isSecureAccessibilityField(reading.role, reading.subrole, false)) return std::nullopt;
  reading.fullText = access.value(element);
  if (!reading.fullText) return std::nullopt;
  if (reading.fullText->empty() && !TargetAppClassifier::isTextInputRole(reading.role, reading.subrole)) return std::nullopt;
  reading.appPID = pid;
  reading.bundleIdentifier = bundleId;
  if (auto range = access.selectedTextRange(element)) {
    reading.selectedRangeUTF16 = FocusedTextRange{range->location, range->length};
    if (range->length > 0) {
      const std::string& text = *reading.fullText;
      const std::size_t start = platform::TextOffsets::bytesFromUtf16(text, range->location);
      const std::size_t end = platform::TextOffsets::bytesFromUtf16(text, range->location + range->length);
      reading.selectedText = text.substr(start, end - start);
    }
  }
  return reading;
}

}  // namespace parlix
