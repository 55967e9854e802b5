// The wrapper's session context.
#include "Tympan/Wrapper/SessionContext.h"

#include "Shared/Text/UnicodeText.h"

namespace parlix {

bool SessionContext::replaceDisplayPassThroughNonEmpty(std::string_view text) {
  const auto trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
  if (trimmed.empty()) return false;
  displayText_ = std::string(trimmed);
  return true;
}

}  // namespace parlix
