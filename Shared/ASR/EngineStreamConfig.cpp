// JSON of EngineStreamConfig.
#include "Shared/ASR/EngineStreamConfig.h"

#include "Shared/Foundation/Base64.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {

void to_json(nlohmann::json& j, const EngineStreamConfig& c) {
  j = nlohmann::json{{"apiKey", c.apiKey}};
  putOptional(j, "modelId", c.modelId);
  putOptional(j, "language", c.language);
  putOptional(j, "languages", c.languages);
  putOptional(j, "endpoint", c.endpoint);
  if (c.signingKeyBlob) j["signingKeyBlob"] = Base64::encode(*c.signingKeyBlob);
  if (c.parlixCloudPurpose) j["parlixCloudPurpose"] = std::string(ParlixCloudPurposes::rawValue(*c.parlixCloudPurpose));
}

void from_json(const nlohmann::json& j, EngineStreamConfig& c) {
  c.apiKey = requiredField<std::string>(j, "apiKey");
  c.modelId = optionalField<std::string>(j, "modelId");
  c.language = optionalField<std::string>(j, "language");
  c.languages = optionalField<std::vector<std::string>>(j, "languages");
  c.endpoint = optionalField<std::string>(j, "endpoint");
  c.signingKeyBlob.reset();
  if (const auto blob = optionalField<std::string>(j, "signingKeyBlob")) {
    c.signingKeyBlob = Base64::decode(*blob);
    if (!c.signingKeyBlob) throw SharedError::decodingFailed("\"signingKeyBlob\" is not valid Base64");
  }
  c.parlixCloudPurpose.reset();
  if (const auto purpose = optionalField<std::string>(j, "parlixCloudPurpose")) {
    c.parlixCloudPurpose = ParlixCloudPurposes::fromRawValue(*purpose);
    if (!c.parlixCloudPurpose) throw SharedError::decodingFailed("unknown parlixCloudPurpose \"" + *purpose + "\"");
  }
}

}  // namespace parlix
