// JSON and equality of EngineResultRecord.
#include "Shared/Records/EngineResultRecord.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

bool EngineResultRecord::operator==(const EngineResultRecord& other) const {
  using record_equality::fieldEquals;
  return fieldEquals(engineKey, other.engineKey) && fieldEquals(text, other.text) &&
         completedAtEpoch == other.completedAtEpoch && isWinner == other.isWinner;
}

void to_json(nlohmann::json& j, const EngineResultRecord& r) {
  j = {{"engineKey", r.engineKey}, {"text", r.text}, {"completedAtEpoch", r.completedAtEpoch}, {"isWinner", r.isWinner}};
}

void from_json(const nlohmann::json& j, EngineResultRecord& r) {
  r.engineKey = requiredField<std::string>(j, "engineKey");
  r.text = requiredField<std::string>(j, "text");
  r.completedAtEpoch = requiredField<double>(j, "completedAtEpoch");
  r.isWinner = requiredField<bool>(j, "isWinner");
}

}  // namespace parlix
