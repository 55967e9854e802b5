// Finite floating values and base64 bytes for the Refinex records.
#include "Shared/LocalMLX/LocalMLXRecordCoding.h"

#include <cmath>
#include <stdexcept>

#include "Shared/Foundation/Base64.h"

namespace parlix::record_coding {

double finite(double value, const char* key) {
  if (!std::isfinite(value)) throw std::domain_error(std::string("non-finite value for key \"") + key + "\"");
  return value;
}

void putFinite(nlohmann::json& j, const char* key, double value) { j[key] = finite(value, key); }

void putOptionalFinite(nlohmann::json& j, const char* key, const std::optional<double>& value) {
  if (value) putFinite(j, key, *value);
}

void putOptionalBytes(nlohmann::json& j, const char* key, const std::optional<std::vector<uint8_t>>& bytes) {
  if (bytes) j[key] = Base64::encode(*bytes);
}

std::optional<std::vector<uint8_t>> optionalBytes(const nlohmann::json& j, const char* key) {
  const auto text = optionalField<std::string>(j, key);
  if (!text) return std::nullopt;
  auto bytes = Base64::decode(*text);
  if (!bytes) throw SharedError::decodingFailed(std::string("invalid base64 for key \"") + key + "\"");
  return bytes;
}

}  // namespace parlix::record_coding
