// Validity, support and JSON of learned style rules.
#include "Shared/Memory/MemoryStyleRule.h"

#include <set>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Memory/MemoryStyleObservation.h"
#include "Shared/Records/RecordCoding.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

bool MemoryStyleRule::isValid() const {
  if (scenario == Scenario::general) return false;
  if (UnicodeText::trimmingWhitespaceAndNewlines(text).empty()) return false;
  if (UnicodeText::characterCount(text) > maxCharacters || text.size() > maxBytes) return false;
  if (supportSessionIDs.size() > maxSupportSessions) return false;
  return std::set<Uuid>(supportSessionIDs.begin(), supportSessionIDs.end()).size() >= 2;
}

bool MemoryStyleRule::isSupported(const std::vector<MemoryStyleObservation>& observations) const {
  if (!isValid()) return false;
  std::set<Uuid> eligible;
  for (const auto& o : observations) {
    if (o.scenario == scenario && o.canSupportStyleRule()) eligible.insert(o.sessionID);
  }
  for (const auto& id : supportSessionIDs) {
    if (!eligible.contains(id)) return false;
  }
  return true;
}

bool MemoryStyleRule::operator==(const MemoryStyleRule& o) const {
  return record_equality::fieldEquals(text, o.text) && scenario == o.scenario &&
         supportSessionIDs == o.supportSessionIDs;
}

void to_json(nlohmann::json& j, const MemoryStyleRule& r) {
  j = {{"text", r.text}, {"scenario", r.scenario}, {"supportSessionIDs", r.supportSessionIDs}};
}

void from_json(const nlohmann::json& j, MemoryStyleRule& r) {
  r.text = requiredField<std::string>(j, "text");
  r.scenario = requiredRawValue(j, "scenario", kScenarioTable);
  r.supportSessionIDs = requiredField<std::vector<Uuid>>(j, "supportSessionIDs");
}

}  // namespace parlix
