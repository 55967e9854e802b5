// The settings of one engine for one stream: key, model, languages, service address and,
// for the maker's cloud engine, the request purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Cloud/ParlixCloudSigning.h"

namespace parlix {

// A plain value built by the app per engine of a session; travels inside StartStreamReq
// as a map keyed by engine identifier. JSON keys equal the field names (camelCase).
struct EngineStreamConfig {
  std::string apiKey{};  // may be empty
  std::optional<std::string> modelId{};
  std::optional<std::string> language{};
  std::optional<std::vector<std::string>> languages{};
  std::optional<std::string> endpoint{};
  // Kept only so that a peer that still sends the member decodes and re-encodes unchanged.
  // Our processes never fill it: there is no hardware-bound key handle here, so anything
  // put in it would be key material travelling in JSON across processes and into logs.
  // Requests are signed in the app, behind its own interface.
  std::optional<std::vector<uint8_t>> signingKeyBlob{};
  std::optional<ParlixCloudPurpose> parlixCloudPurpose{};

  bool operator==(const EngineStreamConfig&) const = default;
};

// "apiKey" required; a purpose other than the three raw values, or a "signingKeyBlob"
// that is not valid Base64, fails the record.
void to_json(nlohmann::json& j, const EngineStreamConfig& config);
void from_json(const nlohmann::json& j, EngineStreamConfig& config);

}  // namespace parlix
