// Construction rule, equality and JSON of utterances.
#include "Shared/Memory/Utterance.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

using record_equality::fieldEquals;

Utterance Utterance::make(Utterance u, std::optional<Date> updatedAt) {
  u.updatedAt = updatedAt.value_or(u.recordedAt);
  return u;
}

bool Utterance::operator==(const Utterance& o) const {
  return fieldEquals(id, o.id) && sessionId == o.sessionId && subjectKind == o.subjectKind &&
         fieldEquals(subjectKey, o.subjectKey) && fieldEquals(projectRemoteKey, o.projectRemoteKey) &&
         fieldEquals(threadKey, o.threadKey) && fieldEquals(displayName, o.displayName) && fieldEquals(text, o.text) &&
         provenance == o.provenance && fieldEquals(retrievalTerms, o.retrievalTerms) &&
         fieldEquals(retrievalRevision, o.retrievalRevision) && recordedAt == o.recordedAt &&
         updatedAt == o.updatedAt && schemaVersion == o.schemaVersion;
}

void to_json(nlohmann::json& j, UtteranceSubjectKind kind) { j = kUtteranceSubjectKindTable.raw(kind); }
void from_json(const nlohmann::json& j, UtteranceSubjectKind& kind) {
  kind = rawValueFromJson(j, kUtteranceSubjectKindTable, "UtteranceSubjectKind");
}

void to_json(nlohmann::json& j, const Utterance& u) {
  j = {{"id", u.id},
       {"sessionId", u.sessionId},
       {"subjectKind", u.subjectKind},
       {"subjectKey", u.subjectKey},
       {"text", u.text},
       {"recordedAt", dateToJson(u.recordedAt)},
       {"updatedAt", dateToJson(u.updatedAt)},
       {"schemaVersion", u.schemaVersion}};
  putOptional(j, "projectRemoteKey", u.projectRemoteKey);
  putOptional(j, "threadKey", u.threadKey);
  putOptional(j, "displayName", u.displayName);
  putOptional(j, "provenance", u.provenance);
  putOptional(j, "retrievalTerms", u.retrievalTerms);
  putOptional(j, "retrievalRevision", u.retrievalRevision);
}

void from_json(const nlohmann::json& j, Utterance& u) {
  u.id = requiredField<std::string>(j, "id");
  u.sessionId = requiredField<Uuid>(j, "sessionId");
  u.subjectKind = requiredRawValue(j, "subjectKind", kUtteranceSubjectKindTable);
  u.subjectKey = requiredField<std::string>(j, "subjectKey");
  u.projectRemoteKey = optionalField<std::string>(j, "projectRemoteKey");
  u.threadKey = optionalField<std::string>(j, "threadKey");
  u.displayName = optionalField<std::string>(j, "displayName");
  u.text = requiredField<std::string>(j, "text");
  u.provenance = optionalField<LearningTextProvenance>(j, "provenance");
  u.retrievalTerms = optionalField<std::vector<std::string>>(j, "retrievalTerms");
  u.retrievalRevision = optionalField<std::string>(j, "retrievalRevision");
  u.recordedAt = requiredDate(j, "recordedAt");
  u.updatedAt = requiredDate(j, "updatedAt");
  u.schemaVersion = requiredField<int64_t>(j, "schemaVersion");
}

SubjectHistorySelectionError SubjectHistorySelectionError::invalidResponse() {
  return SubjectHistorySelectionError(Case::invalidResponse, "invalid subject history response");
}

}  // namespace parlix
