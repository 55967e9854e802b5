// The user's whole profile as one value: about-me text, style, draft settings and the
// state of style learning as the memory settings page shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Memory/MemoryProfile.h"
#include "Shared/Memory/MemoryStyleLearningSnapshot.h"
#include "Shared/Perception/Scenario.h"

namespace parlix {

// A value; any thread. The memory store builds it (PersonalContextStore::ProfileSnapshot).
struct MemoryProfileSnapshot {
  std::optional<MemoryProfileAboutMe> aboutMe;  // present only when stored and valid
  std::optional<MemoryProfileMyStyle> myStyle;  // present only when stored and valid
  MemoryProfileDraft draft;

  MemoryStyleLearningSnapshot::Mode styleLearningMode = MemoryStyleLearningSnapshot::Mode::learning;
  std::optional<MemoryStyleLearningSnapshot::DraftStatus> styleDraftStatus;
  bool styleEvidenceAvailable = false;  // the learned style is still backed by kept observations
  int64_t styleObservationCount = 0;
  std::optional<std::string> styleFailureReason;
  std::vector<Scenario> styleObservationScenarios;
  std::vector<Scenario> styleEligibleObservationScenarios;
  std::optional<Date> styleLastAttemptAt;
  std::optional<Date> styleNextAutomaticRetryAt;
  bool styleAutomaticRetryExhausted = false;

  bool operator==(const MemoryProfileSnapshot&) const = default;
};

// Only "aboutMe" and "myStyle" (when present) and "draft"; the style members are never
// written and read back at their defaults.
void to_json(nlohmann::json& j, const MemoryProfileSnapshot& s);
void from_json(const nlohmann::json& j, MemoryProfileSnapshot& s);

}  // namespace parlix
