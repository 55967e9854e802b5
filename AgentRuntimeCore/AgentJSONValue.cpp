// AgentJSONValue: parsing and writing through the JSON library, accessors, status search.
#include "AgentRuntimeCore/AgentJSONValue.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/CheckedNumbers.h"

namespace parlix {
namespace {

AgentJSONValue fromLibrary(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::null:
      return AgentJSONValue();
    case nlohmann::json::value_t::boolean:
      return AgentJSONValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return AgentJSONValue(json.get<double>());
    case nlohmann::json::value_t::string:
      return AgentJSONValue(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      AgentJSONValue::Array array;
      array.reserve(json.size());
      for (const auto& element : json) array.push_back(fromLibrary(element));
      return AgentJSONValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
      AgentJSONValue::Object object;
      for (const auto& [key, member] : json.items()) object.emplace(key, fromLibrary(member));
      return AgentJSONValue(std::move(object));
    }
    default:
      throw AgentJSONDecodingError("无法识别的 JSON 值");
  }
}

nlohmann::json toLibrary(const AgentJSONValue& value) {
  switch (value.kind()) {
    case AgentJSONValue::Kind::boolean:
      return *value.boolValue();
    case AgentJSONValue::Kind::number: {
      const double number = *value.doubleValue();
      if (!std::isfinite(number)) return nullptr;
      if (auto whole = CheckedNumbers::exactInt64(number)) return *whole;
      return number;
    }
    case AgentJSONValue::Kind::string:
      return *value.stringValue();
    case AgentJSONValue::Kind::array: {
      auto array = nlohmann::json::array();
      for (const auto& element : *value.arrayValue()) array.push_back(toLibrary(element));
      return array;
    }
    case AgentJSONValue::Kind::object: {
      auto object = nlohmann::json::object();
      for (const auto& [key, member] : *value.objectValue()) object[key] = toLibrary(member);
      return object;
    }
    case AgentJSONValue::Kind::null:
      break;
  }
  return nullptr;
}

}  // namespace

AgentJSONValue AgentJSONValue::parse(std::string_view text) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw AgentJSONDecodingError(std::string("无法识别的 JSON 值: ") + e.what());
  }
  return fromLibrary(json);
}

std::string AgentJSONValue::dump() const { return toLibrary(*this).dump(); }

const AgentJSONValue* AgentJSONValue::find(std::string_view key) const {
  const auto* object = objectValue();
  if (!object) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

std::optional<bool> AgentJSONValue::boolValue() const {
  if (const auto* b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}

std::optional<double> AgentJSONValue::doubleValue() const {
  if (const auto* d = std::get_if<double>(&value_)) return *d;
  return std::nullopt;
}

const std::string* AgentJSONValue::stringValue() const { return std::get_if<std::string>(&value_); }
const AgentJSONValue::Array* AgentJSONValue::arrayValue() const { return std::get_if<Array>(&value_); }
const AgentJSONValue::Object* AgentJSONValue::objectValue() const { return std::get_if<Object>(&value_); }

std::optional<int64_t> AgentJSONValue::intValue() const {
  const auto* d = std::get_if<double>(&value_);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return CheckedNumbers::exactInt64(std::trunc(*d));
}

const std::string* AgentJSONValue::stringAt(std::string_view key) const {
  const auto* member = find(key);
  return member ? member->stringValue() : nullptr;
}

std::optional<bool> AgentJSONValue::boolAt(std::string_view key) const {
  const auto* member = find(key);
  return member ? member->boolValue() : std::nullopt;
}

std::optional<double> AgentJSONValue::doubleAt(std::string_view key) const {
  const auto* member = find(key);
  return member ? member->doubleValue() : std::nullopt;
}

const AgentJSONValue::Array* AgentJSONValue::arrayAt(std::string_view key) const {
  const auto* member = find(key);
  return member ? member->arrayValue() : nullptr;
}

const AgentJSONValue* AgentJSONValue::objectAt(std::string_view key) const {
  const auto* member = find(key);
  return member && member->objectValue() ? member : nullptr;
}

std::optional<int64_t> AgentJSONValue::firstHTTPStatusCode() const {
  if (const auto* array = arrayValue()) {
    for (const auto& element : *array) {
      if (auto status = element.firstHTTPStatusCode()) return status;
    }
    return std::nullopt;
  }
  if (const auto* object = objectValue()) {
    const auto it = object->find("httpStatusCode");
    if (it != object->end() && it->second.kind() == Kind::number) return it->second.intValue();
    for (const auto& [key, member] : *object) {
      if (auto status = member.firstHTTPStatusCode()) return status;
    }
  }
  return std::nullopt;
}

}  // namespace parlix
