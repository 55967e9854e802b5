// JSON of ASRContextGeneralItem.
#include "Shared/ASR/ASRContextGeneralItem.h"

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

void to_json(nlohmann::json& j, const ASRContextGeneralItem& item) {
  j = nlohmann::json{{"key", item.key}, {"value", item.value}};
}

void from_json(const nlohmann::json& j, ASRContextGeneralItem& item) {
  item.key = requiredField<std::string>(j, "key");
  item.value = requiredField<std::string>(j, "value");
}

}  // namespace parlix
