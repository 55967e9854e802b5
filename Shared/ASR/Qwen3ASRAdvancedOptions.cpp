// JSON of Qwen3ASRAdvancedOptions.
#include "Shared/ASR/Qwen3ASRAdvancedOptions.h"

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

void to_json(nlohmann::json& j, const Qwen3ASRAdvancedOptions& o) {
  j = nlohmann::json::object();
  putOptional(j, "language", o.language);
}

void from_json(const nlohmann::json& j, Qwen3ASRAdvancedOptions& o) {
  o.language = optionalField<std::string>(j, "language");
}

}  // namespace parlix
