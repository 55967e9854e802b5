// One key/value fact of recognition context (the application, the project, the task...).
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

// A plain value. JSON {"key": ..., "value": ...}; both members are required.
struct ASRContextGeneralItem {
  std::string key{};
  std::string value{};

  bool operator==(const ASRContextGeneralItem& other) const {
    return UnicodeText::canonicallyEqual(key, other.key) && UnicodeText::canonicallyEqual(value, other.value);
  }
};

void to_json(nlohmann::json& j, const ASRContextGeneralItem& item);
void from_json(const nlohmann::json& j, ASRContextGeneralItem& item);

}  // namespace parlix
