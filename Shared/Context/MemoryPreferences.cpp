// Memory switches: defaults and the lenient key-by-key JSON form.
#include "Shared/Context/MemoryPreferences.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {

void readFlag(const nlohmann::json& j, const char* key, bool& field) {
  if (auto value = optionalField<bool>(j, key)) field = *value;
}

}  // namespace

const MemoryPrivacyPreferences& MemoryPrivacyPreferences::defaults() {
  static const MemoryPrivacyPreferences value{};
  return value;
}

const MemoryPreferences& MemoryPreferences::defaults() {
  static const MemoryPreferences value{};
  return value;
}

void to_json(nlohmann::json& j, const MemoryPrivacyPreferences& p) {
  j = nlohmann::json::object();
  j["l2CollectionEnabled"] = p.l2CollectionEnabled;
  j["l3ClipboardOptIn"] = p.l3ClipboardOptIn;
  j["l3CodingHistoryOptIn"] = p.l3CodingHistoryOptIn;
}

void from_json(const nlohmann::json& j, MemoryPrivacyPreferences& p) {
  p = MemoryPrivacyPreferences{};
  readFlag(j, "l2CollectionEnabled", p.l2CollectionEnabled);
  readFlag(j, "l3ClipboardOptIn", p.l3ClipboardOptIn);
  readFlag(j, "l3CodingHistoryOptIn", p.l3CodingHistoryOptIn);
}

void to_json(nlohmann::json& j, const MemoryPreferences& p) {
  j = nlohmann::json::object();
  j["enabled"] = p.enabled;
  j["aiScenarioTemplateInjectionEnabled"] = p.aiScenarioTemplateInjectionEnabled;
  j["feedbackWritebackEnabled"] = p.feedbackWritebackEnabled;
  j["privacy"] = p.privacy;
  j["dreamConsolidationEnabled"] = p.dreamConsolidationEnabled;
  j["projectTagInferenceEnabled"] = p.projectTagInferenceEnabled;
  j["vibeSceneToCloudASREnabled"] = p.vibeSceneToCloudASREnabled;
  j["personalProfileEnabled"] = p.personalProfileEnabled;
}

void from_json(const nlohmann::json& j, MemoryPreferences& p) {
  p = MemoryPreferences{};
  readFlag(j, "enabled", p.enabled);
  readFlag(j, "aiScenarioTemplateInjectionEnabled", p.aiScenarioTemplateInjectionEnabled);
  readFlag(j, "feedbackWritebackEnabled", p.feedbackWritebackEnabled);
  if (auto privacy = optionalField<MemoryPrivacyPreferences>(j, "privacy")) p.privacy = *privacy;
  readFlag(j, "dreamConsolidationEnabled", p.dreamConsolidationEnabled);
  readFlag(j, "projectTagInferenceEnabled", p.projectTagInferenceEnabled);
  readFlag(j, "vibeSceneToCloudASREnabled", p.vibeSceneToCloudASREnabled);
  readFlag(j, "personalProfileEnabled", p.personalProfileEnabled);
}

}  // namespace parlix
