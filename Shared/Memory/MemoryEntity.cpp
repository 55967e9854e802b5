// Construction rules, equality and JSON of memory entities and their cards.
#include "Shared/Memory/MemoryEntity.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

using record_equality::fieldEquals;

bool MemoryEntityCard::operator==(const MemoryEntityCard& o) const { return fieldEquals(activeTopics, o.activeTopics); }

MemoryEntity MemoryEntity::make(MemoryEntity e, std::optional<Date> updatedAt) {
  e.sessionCount = std::max<int64_t>(0, e.sessionCount);
  e.updatedAt = updatedAt.value_or(e.createdAt);
  return e;
}

bool MemoryEntity::operator==(const MemoryEntity& o) const {
  return fieldEquals(id, o.id) && kind == o.kind && scenario == o.scenario && fieldEquals(displayName, o.displayName) &&
         fieldEquals(aliases, o.aliases) && card == o.card && sessionCount == o.sessionCount &&
         lastSeenAt == o.lastSeenAt && createdAt == o.createdAt && updatedAt == o.updatedAt &&
         schemaVersion == o.schemaVersion;
}

void to_json(nlohmann::json& j, MemoryEntityKind kind) { j = kMemoryEntityKindTable.raw(kind); }
void from_json(const nlohmann::json& j, MemoryEntityKind& kind) {
  kind = rawValueFromJson(j, kMemoryEntityKindTable, "MemoryEntityKind");
}

void to_json(nlohmann::json& j, const MemoryEntityCard& c) { j = {{"activeTopics", c.activeTopics}}; }

void from_json(const nlohmann::json& j, MemoryEntityCard& c) {
  c.activeTopics = requiredField<std::vector<std::string>>(j, "activeTopics");
}

void to_json(nlohmann::json& j, const MemoryEntity& e) {
  j = {{"id", e.id},
       {"kind", e.kind},
       {"scenario", e.scenario},
       {"displayName", e.displayName},
       {"aliases", e.aliases},
       {"card", e.card},
       {"sessionCount", e.sessionCount},
       {"createdAt", dateToJson(e.createdAt)},
       {"updatedAt", dateToJson(e.updatedAt)},
       {"schemaVersion", e.schemaVersion}};
  putOptionalDate(j, "lastSeenAt", e.lastSeenAt);
}

void from_json(const nlohmann::json& j, MemoryEntity& e) {
  e.id = requiredField<std::string>(j, "id");
  e.kind = requiredRawValue(j, "kind", kMemoryEntityKindTable);
  e.scenario = requiredRawValue(j, "scenario", kScenarioTable);
  e.displayName = requiredField<std::string>(j, "displayName");
  e.aliases = requiredField<std::vector<std::string>>(j, "aliases");
  e.card = requiredField<MemoryEntityCard>(j, "card");
  e.sessionCount = requiredField<int64_t>(j, "sessionCount");
  e.lastSeenAt = optionalDate(j, "lastSeenAt");
  e.createdAt = requiredDate(j, "createdAt");
  e.updatedAt = requiredDate(j, "updatedAt");
  e.schemaVersion = requiredField<int64_t>(j, "schemaVersion");
}

}  // namespace parlix
