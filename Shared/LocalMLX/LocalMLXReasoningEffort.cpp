// Normalisation of reasoning efforts per model and the values derived from it.
#include "Shared/LocalMLX/LocalMLXReasoningEffort.h"

#include <algorithm>

#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"

namespace parlix {

const std::vector<std::string>& LocalMLXReasoningEffort::qwen38Options() {
  static const std::vector<std::string> options = {"none", "low", "medium", "xhigh"};
  return options;
}

std::string LocalMLXReasoningEffort::normalized(const std::optional<std::string>& effort, const std::string& modelID) {
  const auto graded = LocalMLXTextModelRegistry::qwen38_27BSeries().variantModelIDs();
  if (std::find(graded.begin(), graded.end(), modelID) != graded.end()) {
    if (!effort) return "none";
    if (*effort == "low" || *effort == "medium") return *effort;
    if (*effort == "xhigh" || *effort == "think") return "xhigh";
    return "none";
  }
  const auto manifest = LocalMLXTextModelRegistry::manifest(modelID);
  if (!manifest || !manifest->supportsThinking || !effort) return "none";
  return *effort == "think" ? "think" : "none";
}

bool LocalMLXReasoningEffort::enablesThinking(const std::optional<std::string>& effort, const std::string& modelID) {
  return normalized(effort, modelID) != "none";
}

std::optional<std::string> LocalMLXReasoningEffort::templateValue(const std::optional<std::string>& effort,
                                                                  const std::string& modelID) {
  const std::string value = normalized(effort, modelID);
  if (value == "low" || value == "medium" || value == "xhigh") return value;
  return std::nullopt;
}

std::optional<int> LocalMLXReasoningEffort::tierCap(const std::optional<std::string>& effort, const std::string& modelID) {
  const std::string value = normalized(effort, modelID);
  if (value == "low") return 96;
  if (value == "medium") return 160;
  if (value == "xhigh") return 240;
  return std::nullopt;
}

}  // namespace parlix
