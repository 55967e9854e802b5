// AgentJSONValue: the JSON tree in which the agent runtimes hold message parameters and
// results whose shape is open.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Shared/Foundation/Error.h"

namespace parlix {

// A line or document that is not one JSON value ("无法识别的 JSON 值" and the parser's detail).
class AgentJSONDecodingError : public Error {
 public:
  using Error::Error;
};

// A value type; any thread. Every JSON number is a double; an object keeps no member
// order. Equality compares the case and the payload (numbers as doubles, arrays in order,
// objects by key sets with equal values).
class AgentJSONValue {
 public:
  using Array = std::vector<AgentJSONValue>;
  using Object = std::map<std::string, AgentJSONValue, std::less<>>;
  enum class Kind { boolean, number, string, array, object, null };

  AgentJSONValue() = default;  // null
  AgentJSONValue(std::nullptr_t) {}
  AgentJSONValue(bool value) : value_(value) {}
  AgentJSONValue(double value) : value_(value) {}
  AgentJSONValue(int value) : value_(static_cast<double>(value)) {}
  AgentJSONValue(int64_t value) : value_(static_cast<double>(value)) {}
  AgentJSONValue(std::string value) : value_(std::move(value)) {}
  AgentJSONValue(const char* value) : value_(std::string(value)) {}
  AgentJSONValue(Array value) : value_(std::move(value)) {}
  AgentJSONValue(Object value) : value_(std::move(value)) {}

  // Parses one JSON text (UTF-8). Throws AgentJSONDecodingError.
  static AgentJSONValue parse(std::string_view text);
  // Compact JSON text. A whole number inside the 64-bit range is written without a
  // fraction (1, not 1.0); a number that is not finite is written as null. Throws the
  // JSON library's error for a string that is not valid UTF-8.
  std::string dump() const;

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // The member `key` of an object; nullptr for a missing key and for every other case.
  const AgentJSONValue* find(std::string_view key) const;

  // The payload when the value is of that very case, else nothing (no conversions).
  std::optional<bool> boolValue() const;
  std::optional<double> doubleValue() const;
  const std::string* stringValue() const;
  const Array* arrayValue() const;
  const Object* objectValue() const;
  // A number truncated toward zero; nothing for other cases and for numbers that are not
  // finite or lie outside the signed 64-bit range.
  std::optional<int64_t> intValue() const;

  // Shorthands for a member of a given case: nothing when the member is missing or of
  // another case.
  const std::string* stringAt(std::string_view key) const;
  std::optional<bool> boolAt(std::string_view key) const;
  std::optional<double> doubleAt(std::string_view key) const;
  const Array* arrayAt(std::string_view key) const;
  const AgentJSONValue* objectAt(std::string_view key) const;  // the member when it is an object

  // Depth-first search for the number under the key "httpStatusCode", truncated as
  // intValue() truncates. A status given as a string is not found.
  std::optional<int64_t> firstHTTPStatusCode() const;

  bool operator==(const AgentJSONValue& other) const = default;

 private:
  // Order matches Kind.
  std::variant<bool, double, std::string, Array, Object, std::nullptr_t> value_{nullptr};
};

}  // namespace parlix
