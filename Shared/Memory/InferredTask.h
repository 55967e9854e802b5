// The task the user is inferred to be working on: project, kind of work, last activity.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Records/RecordCoding.h"

namespace parlix {

// A value; any thread. A present empty text counts as present.
struct InferredTask {
  std::optional<std::string> projectTag;
  std::optional<std::string> taskType;  // a short label such as "ide"
  std::optional<Date> lastActiveAt;

  bool isEmpty() const { return !projectTag && !taskType && !lastActiveAt; }
  bool operator==(const InferredTask& other) const;
};

// Absent fields are left out; missing or null keys read as absent.
void to_json(nlohmann::json& j, const InferredTask& t);
void from_json(const nlohmann::json& j, InferredTask& t);

}  // namespace parlix
