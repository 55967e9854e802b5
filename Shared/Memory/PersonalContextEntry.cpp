// Construction rules, equality and JSON of personal-memory entries.
#include "Shared/Memory/PersonalContextEntry.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

using record_equality::fieldEquals;

PersonalContextEntry PersonalContextEntry::make(PersonalContextEntry e, std::optional<Date> updatedAt) {
  e.confidence = std::isnan(e.confidence) ? 1.0 : std::max(0.0, std::min(e.confidence, 1.0));
  e.useCount = std::max<int64_t>(0, e.useCount);
  e.rejects = std::max<int64_t>(0, e.rejects);
  e.manualPriority = std::clamp<int64_t>(e.manualPriority, 0, 10);
  e.updatedAt = updatedAt.value_or(e.createdAt);
  return e;
}

bool PersonalContextEntry::operator==(const PersonalContextEntry& o) const {
  return id == o.id && kind == o.kind && state == o.state && fieldEquals(primaryText, o.primaryText) &&
         fieldEquals(aliases, o.aliases) && fieldEquals(wrongForms, o.wrongForms) &&
         fieldEquals(description, o.description) && fieldEquals(userNote, o.userNote) && scope == o.scope &&
         source == o.source && fieldEquals(sourceDocument, o.sourceDocument) && importBatchId == o.importBatchId &&
         fieldEquals(entityId, o.entityId) && confidence == o.confidence && useCount == o.useCount &&
         rejects == o.rejects && manualPriority == o.manualPriority && lastUsedAt == o.lastUsedAt &&
         createdAt == o.createdAt && updatedAt == o.updatedAt && stateChangedAt == o.stateChangedAt &&
         sourceSessionId == o.sourceSessionId && deprecatedBy == o.deprecatedBy && schemaVersion == o.schemaVersion;
}

void to_json(nlohmann::json& j, EntryKind kind) { j = kEntryKindTable.raw(kind); }
void from_json(const nlohmann::json& j, EntryKind& kind) { kind = rawValueFromJson(j, kEntryKindTable, "EntryKind"); }
void to_json(nlohmann::json& j, EntryState state) { j = kEntryStateTable.raw(state); }
void from_json(const nlohmann::json& j, EntryState& state) {
  state = rawValueFromJson(j, kEntryStateTable, "EntryState");
}
void to_json(nlohmann::json& j, EntrySource source) { j = kEntrySourceTable.raw(source); }
void from_json(const nlohmann::json& j, EntrySource& source) {
  source = rawValueFromJson(j, kEntrySourceTable, "EntrySource");
}

void to_json(nlohmann::json& j, const PersonalContextEntry& e) {
  j = {{"id", e.id},
       {"kind", e.kind},
       {"state", e.state},
       {"primaryText", e.primaryText},
       {"aliases", e.aliases},
       {"wrongForms", e.wrongForms},
       {"scope", e.scope},
       {"source", e.source},
       {"confidence", e.confidence},
       {"useCount", e.useCount},
       {"rejects", e.rejects},
       {"manualPriority", e.manualPriority},
       {"createdAt", dateToJson(e.createdAt)},
       {"updatedAt", dateToJson(e.updatedAt)},
       {"schemaVersion", e.schemaVersion}};
  putOptional(j, "description", e.description);
  putOptional(j, "userNote", e.userNote);
  putOptional(j, "sourceDocument", e.sourceDocument);
  putOptional(j, "importBatchId", e.importBatchId);
  putOptional(j, "entityId", e.entityId);
  putOptionalDate(j, "lastUsedAt", e.lastUsedAt);
  putOptionalDate(j, "stateChangedAt", e.stateChangedAt);
  putOptional(j, "sourceSessionId", e.sourceSessionId);
  putOptional(j, "deprecatedBy", e.deprecatedBy);
}

void from_json(const nlohmann::json& j, PersonalContextEntry& e) {
  e.id = requiredField<Uuid>(j, "id");
  e.kind = requiredRawValue(j, "kind", kEntryKindTable);
  e.state = requiredRawValue(j, "state", kEntryStateTable);
  e.primaryText = requiredField<std::string>(j, "primaryText");
  e.aliases = requiredField<std::vector<std::string>>(j, "aliases");
  e.wrongForms = requiredField<std::vector<std::string>>(j, "wrongForms");
  e.description = optionalField<std::string>(j, "description");
  e.userNote = optionalField<std::string>(j, "userNote");
  e.scope = requiredField<EntryScope>(j, "scope");
  e.source = requiredRawValue(j, "source", kEntrySourceTable);
  e.sourceDocument = optionalField<std::string>(j, "sourceDocument");
  e.importBatchId = optionalField<Uuid>(j, "importBatchId");
  e.entityId = optionalField<std::string>(j, "entityId");
  e.confidence = requiredField<double>(j, "confidence");
  e.useCount = requiredField<int64_t>(j, "useCount");
  e.rejects = requiredField<int64_t>(j, "rejects");
  e.manualPriority = requiredField<int64_t>(j, "manualPriority");
  e.lastUsedAt = optionalDate(j, "lastUsedAt");
  e.createdAt = requiredDate(j, "createdAt");
  e.updatedAt = requiredDate(j, "updatedAt");
  e.stateChangedAt = optionalDate(j, "stateChangedAt");
  e.sourceSessionId = optionalField<Uuid>(j, "sourceSessionId");
  e.deprecatedBy = optionalField<Uuid>(j, "deprecatedBy");
  e.schemaVersion = requiredField<int64_t>(j, "schemaVersion");
}

}  // namespace parlix
