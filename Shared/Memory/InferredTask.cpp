// Equality and JSON of the inferred task.
#include "Shared/Memory/InferredTask.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

using record_equality::fieldEquals;

bool InferredTask::operator==(const InferredTask& o) const {
  return fieldEquals(projectTag, o.projectTag) && fieldEquals(taskType, o.taskType) && lastActiveAt == o.lastActiveAt;
}

void to_json(nlohmann::json& j, const InferredTask& t) {
  j = nlohmann::json::object();
  putOptional(j, "projectTag", t.projectTag);
  putOptional(j, "taskType", t.taskType);
  putOptionalDate(j, "lastActiveAt", t.lastActiveAt);
}

void from_json(const nlohmann::json& j, InferredTask& t) {
  t.projectTag = optionalField<std::string>(j, "projectTag");
  t.taskType = optionalField<std::string>(j, "taskType");
  t.lastActiveAt = optionalDate(j, "lastActiveAt");
}

}  // namespace parlix
