// The memory composer's rendering of one confirmed correction as a prompt line.
#pragma once

#include <string>

#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"

namespace parlix {

// Static; any thread.
class AIPromptComposer {
 public:
  // "- " + the wrong forms escaped and quoted, joined by " / " + " → " + the primary
  // escaped (at most 200 characters) and quoted; then, with shields,
  // " (keep intact: " + the shields escaped, joined by ", " + ")".
  static std::string sessionCorrectionLine(const AIEnhancementMemoryCorrection& correction);
};

}  // namespace parlix
