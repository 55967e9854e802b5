// JSON of LearningTextProvenance.
#include "Shared/Records/LearningTextProvenance.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

bool LearningTextSelection::operator==(const LearningTextSelection& o) const {
  return record_equality::fieldEquals(text, o.text) && provenance == o.provenance;
}

void to_json(nlohmann::json& j, LearningTextProvenance::Source source) { j = kLearningTextSourceTable.raw(source); }

void from_json(const nlohmann::json& j, LearningTextProvenance::Source& source) {
  if (!j.is_string()) throw SharedError::decodingFailed("LearningTextProvenance.Source: expected a string");
  source = kLearningTextSourceTable.parse(j.get_ref<const std::string&>()).value_or(LearningTextProvenance::Source::unknown);
}

void to_json(nlohmann::json& j, const LearningTextProvenance& p) {
  j = {{"source", p.source}, {"aiEnhancementRecorded", p.aiEnhancementRecorded}};
}

void from_json(const nlohmann::json& j, LearningTextProvenance& p) {
  p.source = requiredField<LearningTextProvenance::Source>(j, "source");
  p.aiEnhancementRecorded = requiredField<bool>(j, "aiEnhancementRecorded");
}

}  // namespace parlix
