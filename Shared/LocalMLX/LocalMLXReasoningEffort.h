// Reasoning-effort tiers: what a request's effort means for a given local model, whether it
// switches thinking on, the value handed to the chat template and the reasoning-token cap.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parlix {

// Static operations; pure apart from the registry lookup of the model. Any thread.
// Efforts: "none"; the graded "low", "medium", "xhigh" of the Qwen3.8 27B models; "think"
// for other models that support thinking (an alias of "xhigh" for Qwen3.8 27B).
class LocalMLXReasoningEffort {
 public:
  // "none", "low", "medium", "xhigh": the choices a setting offers for Qwen3.8 27B.
  static const std::vector<std::string>& qwen38Options();
  // The one effort the model supports for the given one; case matters ("LOW" is "none").
  static std::string normalized(const std::optional<std::string>& effort, const std::string& modelID);
  // The normalised effort is not "none".
  static bool enablesThinking(const std::optional<std::string>& effort, const std::string& modelID);
  // The chat template's "reasoning_effort": the graded tiers only.
  static std::optional<std::string> templateValue(const std::optional<std::string>& effort, const std::string& modelID);
  // Reasoning tokens allowed inside the thinking block: 96, 160 and 240 for the graded tiers.
  static std::optional<int> tierCap(const std::optional<std::string>& effort, const std::string& modelID);
};

}  // namespace parlix
