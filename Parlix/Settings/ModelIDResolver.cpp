// Input-completion model resolution.
#include "Parlix/Settings/ModelIDResolver.h"

#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"

namespace parlix {

std::string ModelIDResolver::resolve(const InputCompletionPreferences& prefs, bool appleIntelligenceAvailable) {
  const std::string custom = prefs.customModelID.value_or("");
  if (custom.empty() || custom == appleFoundationModelID) {
    if (appleIntelligenceAvailable) return appleFoundationModelID;
  } else if (LocalMLXTextModelRegistry::manifest(custom)) {
    return custom;
  }
  return LocalMLXTextModelRegistry::qwen35_2B_OptiQ_4bit().modelID;
}

}  // namespace parlix
