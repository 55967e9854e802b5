// Construction rule, equality and JSON of memory episodes.
#include "Shared/Memory/MemoryEpisode.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

using record_equality::fieldEquals;

MemoryEpisode MemoryEpisode::make(MemoryEpisode e) {
  e.summary = std::string(UnicodeText::prefix(e.summary, maxSummaryCharacters));
  return e;
}

bool MemoryEpisode::operator==(const MemoryEpisode& o) const {
  return fieldEquals(id, o.id) && fieldEquals(entityId, o.entityId) && fieldEquals(threadKey, o.threadKey) &&
         startedAt == o.startedAt && endedAt == o.endedAt && fieldEquals(summary, o.summary) &&
         fieldEquals(generator, o.generator) && fieldEquals(salientTerms, o.salientTerms) &&
         sourceSessionIds == o.sourceSessionIds && createdAt == o.createdAt && schemaVersion == o.schemaVersion;
}

void to_json(nlohmann::json& j, const MemoryEpisode& e) {
  j = {{"id", e.id},
       {"entityId", e.entityId},
       {"summary", e.summary},
       {"generator", e.generator},
       {"salientTerms", e.salientTerms},
       {"sourceSessionIds", e.sourceSessionIds},
       {"createdAt", dateToJson(e.createdAt)},
       {"schemaVersion", e.schemaVersion}};
  putOptional(j, "threadKey", e.threadKey);
  putOptionalDate(j, "startedAt", e.startedAt);
  putOptionalDate(j, "endedAt", e.endedAt);
}

void from_json(const nlohmann::json& j, MemoryEpisode& e) {
  e.id = requiredField<std::string>(j, "id");
  e.entityId = requiredField<std::string>(j, "entityId");
  e.threadKey = optionalField<std::string>(j, "threadKey");
  e.startedAt = optionalDate(j, "startedAt");
  e.endedAt = optionalDate(j, "endedAt");
  e.summary = requiredField<std::string>(j, "summary");
  e.generator = requiredField<std::string>(j, "generator");
  e.salientTerms = requiredField<std::vector<std::string>>(j, "salientTerms");
  e.sourceSessionIds = requiredField<std::vector<Uuid>>(j, "sourceSessionIds");
  e.createdAt = requiredDate(j, "createdAt");
  e.schemaVersion = requiredField<int64_t>(j, "schemaVersion");
}

}  // namespace parlix
