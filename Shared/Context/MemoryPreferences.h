// The switches of the personal memory and its context-collection levels, as the user
// sets them and every session freezes them.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// A value; any thread. Level 3 never counts while level 2 is off.
struct MemoryPrivacyPreferences {
  bool l2CollectionEnabled = true;   // context from the focused application
  bool l3ClipboardOptIn = false;     // the clipboard may be context
  bool l3CodingHistoryOptIn = true;  // coding-agent history may be context

  static const MemoryPrivacyPreferences& defaults();

  bool effectiveL3ClipboardOptIn() const { return l2CollectionEnabled && l3ClipboardOptIn; }
  bool effectiveL3CodingHistoryOptIn() const { return l2CollectionEnabled && l3CodingHistoryOptIn; }
  bool anyL3Enabled() const { return l2CollectionEnabled && (l3ClipboardOptIn || l3CodingHistoryOptIn); }

  bool operator==(const MemoryPrivacyPreferences&) const = default;
};

// A value; any thread. Readers that find no stored record use defaults().
struct MemoryPreferences {
  bool enabled = true;
  bool aiScenarioTemplateInjectionEnabled = false;
  bool feedbackWritebackEnabled = true;
  MemoryPrivacyPreferences privacy;
  bool dreamConsolidationEnabled = true;
  bool projectTagInferenceEnabled = true;
  bool vibeSceneToCloudASREnabled = true;
  bool personalProfileEnabled = true;

  static const MemoryPreferences& defaults();

  bool effectiveAIInjection() const { return enabled; }
  bool effectiveASRInjection() const { return enabled; }
  // Follows the master switch only: dreamConsolidationEnabled is not consulted.
  bool effectiveDreamConsolidation() const { return enabled; }
  bool effectiveAIScenarioTemplateInjection() const { return enabled && aiScenarioTemplateInjectionEnabled; }
  bool effectiveFeedbackWriteback() const { return enabled && feedbackWritebackEnabled; }
  bool effectiveL3CodingHistoryOptIn() const {
    return enabled && privacy.l2CollectionEnabled && privacy.l3CodingHistoryOptIn;
  }
  bool effectiveVibeSceneToCloudASR() const {
    return enabled && privacy.l2CollectionEnabled && vibeSceneToCloudASREnabled;
  }
  bool effectiveProjectTagInference() const {
    return enabled && privacy.l2CollectionEnabled && projectTagInferenceEnabled;
  }
  bool effectiveProjectTagRuntimeSignal() const { return effectiveProjectTagInference(); }

  bool operator==(const MemoryPreferences&) const = default;
};

// Keys are the field names; every key is written. Reading takes each key when present
// and not null, and the field's default otherwise; a value of the wrong type throws
// SharedError::decodingFailed.
void to_json(nlohmann::json& j, const MemoryPrivacyPreferences& p);
void from_json(const nlohmann::json& j, MemoryPrivacyPreferences& p);
void to_json(nlohmann::json& j, const MemoryPreferences& p);
void from_json(const nlohmann::json& j, MemoryPreferences& p);

}  // namespace parlix
