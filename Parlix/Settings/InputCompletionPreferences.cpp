// Input-completion preferences: defaults and JSON.
#include "Parlix/Settings/InputCompletionPreferences.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

const InputCompletionPreferences& InputCompletionPreferences::defaults() {
  static const InputCompletionPreferences value{};
  return value;
}

void to_json(nlohmann::json& j, const AcceptShortcut& s) {
  j = nlohmann::json::object();
  j["key_code"] = s.keyCode;
  j["modifiers"] = s.modifiers;
}

void from_json(const nlohmann::json& j, AcceptShortcut& s) {
  s.keyCode = requiredField<uint16_t>(j, "key_code");
  s.modifiers = requiredField<uint64_t>(j, "modifiers");
}

void to_json(nlohmann::json& j, const InputCompletionPreferences& p) {
  j = nlohmann::json::object();
  j["enabled"] = p.enabled;
  j["model_id"] = p.modelID;
  j["accept_shortcut"] = p.acceptShortcut ? nlohmann::json(*p.acceptShortcut) : nlohmann::json(nullptr);
  putOptional(j, "manual_trigger_shortcut", p.manualTriggerShortcut);
  j["disabled_bundle_ids"] = p.disabledBundleIDs;
  j["rate_limit_per_minute"] = p.rateLimitPerMinute;
  putOptional(j, "custom_model_id", p.customModelID);
  j["boundary_space_enabled"] = p.boundarySpaceEnabled;
}

void from_json(const nlohmann::json& j, InputCompletionPreferences& p) {
  if (!j.is_object()) throw SharedError::decodingFailed("InputCompletionPreferences: expected an object");
  p = InputCompletionPreferences{};
  p.enabled = optionalField<bool>(j, "enabled").value_or(false);
  p.modelID = optionalField<std::string>(j, "model_id").value_or(InputCompletionPreferences::kDefaultModelID);
  if (j.contains("accept_shortcut")) p.acceptShortcut = optionalField<AcceptShortcut>(j, "accept_shortcut");
  p.manualTriggerShortcut = optionalField<AcceptShortcut>(j, "manual_trigger_shortcut");
  p.disabledBundleIDs = optionalField<std::vector<std::string>>(j, "disabled_bundle_ids").value_or(std::vector<std::string>{});
  p.rateLimitPerMinute = optionalField<int64_t>(j, "rate_limit_per_minute").value_or(30);
  if (p.rateLimitPerMinute == 12) p.rateLimitPerMinute = 30;
  p.customModelID = optionalField<std::string>(j, "custom_model_id");
  p.boundarySpaceEnabled = optionalField<bool>(j, "boundary_space_enabled").value_or(false);
}

}  // namespace parlix
