// Strict field access for records' from_json, and omission of absent optionals in to_json.
//
//   void to_json(json& j, const AsrResult& r) {
//     j = {{"stream_id", r.streamId}, {"text", r.text}};
//     putOptional(j, "is_partial", r.isPartial);
//   }
//   void from_json(const json& j, AsrResult& r) {
//     r.streamId = requiredField<std::string>(j, "stream_id");
//     r.isPartial = optionalField<bool>(j, "is_partial");
//   }
// A wrong type never converts silently: 1.5 is not an integer, 1 is not a Boolean.
// Failures throw SharedError::decodingFailed naming the key; CodableHelpers::decode
// adds the record's type name.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"

namespace parlix {

namespace json_detail {

template <class T>
bool hasType(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v.is_boolean();
  } else if constexpr (std::is_integral_v<T>) {
    return v.is_number_integer() && (std::is_signed_v<T> || v.is_number_unsigned() || v.get<int64_t>() >= 0);
  } else if constexpr (std::is_floating_point_v<T>) {
    return v.is_number();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.is_string();
  } else {
    return true;  // records and containers check themselves in their own from_json
  }
}

template <class T>
T convert(const nlohmann::json& v, const char* key) {
  if (!hasType<T>(v)) throw SharedError::decodingFailed(std::string("wrong type for key \"") + key + "\"");
  try {
    return v.get<T>();
  } catch (const nlohmann::json::exception& e) {
    throw SharedError::decodingFailed(std::string("key \"") + key + "\": " + e.what());
  }
}

}  // namespace json_detail

// Throws when the key is missing, null or of another type.
template <class T>
T requiredField(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) throw SharedError::decodingFailed("expected an object");
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) throw SharedError::decodingFailed(std::string("missing key \"") + key + "\"");
  return json_detail::convert<T>(*it, key);
}

// Absent or null gives nullopt; another type throws.
template <class T>
std::optional<T> optionalField(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) throw SharedError::decodingFailed("expected an object");
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return json_detail::convert<T>(*it, key);
}

// Writes the key only when the value is present.
template <class T>
void putOptional(nlohmann::json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

}  // namespace parlix
