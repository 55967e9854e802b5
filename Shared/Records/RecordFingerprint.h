// SHA-256 fingerprints of texts and of records' canonical JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix::record_fingerprint {

// 64 lower-case hexadecimal digits of the SHA-256 digest of the bytes.
std::string sha256Hex(std::string_view bytes);

// The compact JSON text with every object's keys in ascending order and slashes escaped
// as "\/": the stable encoding that request fingerprints are taken over. nullopt when
// the value holds a number JSON cannot represent.
std::optional<std::string> canonicalJson(const nlohmann::json& value);

// sha256Hex of canonicalJson, or the empty text when there is none.
std::string fingerprint(const nlohmann::json& value);

}  // namespace parlix::record_fingerprint
