// JSON of term verdict records.
#include "Shared/MemoryStore/TermVerdictRecord.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

void to_json(nlohmann::json& j, const TermVerdictRecord& r) {
  j = {{"foldedKey", r.foldedKey},         {"verdict", kTermVerdictTable.raw(r.verdict)},
       {"modelID", r.modelID},             {"promptVersion", r.promptVersion},
       {"evidenceHits", r.evidenceHits},   {"judgedAt", dateToJson(r.judgedAt)}};
  putOptional(j, "evidenceFingerprint", r.evidenceFingerprint);
}

void from_json(const nlohmann::json& j, TermVerdictRecord& r) {
  r.foldedKey = requiredField<std::string>(j, "foldedKey");
  r.verdict = requiredRawValue(j, "verdict", kTermVerdictTable);
  r.modelID = requiredField<std::string>(j, "modelID");
  r.promptVersion = requiredField<std::string>(j, "promptVersion");
  r.evidenceHits = requiredField<int64_t>(j, "evidenceHits");
  r.evidenceFingerprint = optionalField<std::string>(j, "evidenceFingerprint");
  r.judgedAt = requiredDate(j, "judgedAt");
}

}  // namespace parlix
