// JSON of Scenario.
#include "Shared/Perception/Scenario.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

void to_json(nlohmann::json& j, Scenario scenario) { j = kScenarioTable.raw(scenario); }

void from_json(const nlohmann::json& j, Scenario& scenario) { scenario = rawValueFromJson(j, kScenarioTable, "Scenario"); }

}  // namespace parlix
