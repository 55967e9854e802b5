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
// Failures throw SharedError::decodingFailed naming the key (and the keys it is nested
// in); CodableHelpers::decode adds the record's type name.
//
// Enumerations stored by raw value read through requiredRawValue / optionalRawValue:
//   r.mode = requiredRawValue(j, "mode", kModeTable);
// A value that is a string but none of the raw values throws UnknownRawValueError rather
// than SharedError, so a reader can tell a value written by a newer version from damage.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

// A string that is none of an enumeration's raw values. what() names the value and the
// keys it was found under.
class UnknownRawValueError : public Error {
 public:
  using Error::Error;
};

namespace json_detail {

template <class T>
bool integerFits(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
  }
  const auto value = v.get<int64_t>();
  if constexpr (std::is_signed_v<T>) {
    return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
  } else {
    return value >= 0 && static_cast<uint64_t>(value) <= std::numeric_limits<T>::max();
  }
}

template <class T>
bool hasType(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v.is_boolean();
  } else if constexpr (std::is_integral_v<T>) {
    return v.is_number_integer() && integerFits<T>(v);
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
  } catch (const UnknownRawValueError& e) {
    throw UnknownRawValueError(std::string("key \"") + key + "\": " + e.what());
  } catch (const SharedError& e) {
    if (e.errorCase() != SharedError::Case::decodingFailed) throw;
    throw SharedError::decodingFailed(std::string("key \"") + key + "\": " + e.message());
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

// One raw value, for an array element or a value read on its own; `what` names it in errors.
template <class E, std::size_t N>
E rawValueFromJson(const nlohmann::json& v, const EnumTable<E, N>& table, std::string_view what) {
  if (!v.is_string()) throw SharedError::decodingFailed(std::string(what) + ": expected a string");
  const auto& text = v.get_ref<const std::string&>();
  if (auto value = table.parse(text)) return *value;
  throw UnknownRawValueError(std::string(what) + ": unknown raw value \"" + text + "\"");
}

// Throws when the key is missing, null, not a string, or not one of the raw values.
template <class E, std::size_t N>
E requiredRawValue(const nlohmann::json& j, const char* key, const EnumTable<E, N>& table) {
  if (!j.is_object()) throw SharedError::decodingFailed("expected an object");
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) throw SharedError::decodingFailed(std::string("missing key \"") + key + "\"");
  return rawValueFromJson(*it, table, std::string("key \"") + key + "\"");
}

// Absent or null gives nullopt; otherwise as requiredRawValue.
template <class E, std::size_t N>
std::optional<E> optionalRawValue(const nlohmann::json& j, const char* key, const EnumTable<E, N>& table) {
  if (!j.is_object()) throw SharedError::decodingFailed("expected an object");
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return rawValueFromJson(*it, table, std::string("key \"") + key + "\"");
}

// A JSON object read as a map whose values are each read strictly as V (an array of pairs
// is not accepted as a map). Absent or null gives nullopt.
template <class V>
std::optional<std::map<std::string, V>> optionalMapField(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) throw SharedError::decodingFailed("expected an object");
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw SharedError::decodingFailed(std::string("wrong type for key \"") + key + "\"");
  std::map<std::string, V> out;
  for (const auto& [name, value] : it->items()) {
    if (value.is_null()) throw SharedError::decodingFailed(std::string("null value in \"") + key + "\"");
    out.emplace(name, json_detail::convert<V>(value, key));
  }
  return out;
}

// Writes the key only when the value is present.
template <class T>
void putOptional(nlohmann::json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

// Writes the raw value only when the enumeration value is present.
template <class E, std::size_t N>
void putOptionalRawValue(nlohmann::json& j, const char* key, const std::optional<E>& value,
                         const EnumTable<E, N>& table) {
  if (value) j[key] = std::string(table.raw(*value));
}

}  // namespace parlix
