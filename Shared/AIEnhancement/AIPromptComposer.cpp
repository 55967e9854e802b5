// The correction line of the memory composer.
#include "Shared/AIEnhancement/AIPromptComposer.h"

#include "Shared/AIEnhancement/PromptEscaping.h"

namespace parlix {

std::string AIPromptComposer::sessionCorrectionLine(const AIEnhancementMemoryCorrection& correction) {
  std::string line = "- ";
  for (std::size_t i = 0; i < correction.wrongForms.size(); ++i) {
    if (i) line += " / ";
    line += "\"" + promptEscapedText(correction.wrongForms[i]) + "\"";
  }
  line += " \u2192 \"" + promptEscapedText(correction.primary, 200) + "\"";
  if (!correction.shields.empty()) {
    line += " (keep intact: ";
    for (std::size_t i = 0; i < correction.shields.size(); ++i) {
      if (i) line += ", ";
      line += promptEscapedText(correction.shields[i]);
    }
    line += ")";
  }
  return line;
}

}  // namespace parlix
