// The one place records become JSON bytes for a process boundary, and back. Failures
// become SharedError values naming the type, so they can cross the boundary too.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/TypeName.h"

namespace parlix {

// Any thread. A record takes part by providing to_json / from_json.
class CodableHelpers {
 public:
  // Throws SharedError::encodingFailed("<Type>: <reason>").
  template <class T>
  static std::string encode(const T& value) {
    try {
      return nlohmann::json(value).dump();
    } catch (const std::exception& e) {
      throw SharedError::encodingFailed(typeName<T>() + ": " + e.what());
    }
  }

  // Throws SharedError::decodingFailed("<Type>: <reason>").
  template <class T>
  static T decode(std::string_view bytes) {
    try {
      return nlohmann::json::parse(bytes).get<T>();
    } catch (const std::exception& e) {
      throw SharedError::decodingFailed(typeName<T>() + ": " + e.what());
    }
  }

  // Absent bytes and any failure give nullopt.
  template <class T>
  static std::optional<T> decodeOrNil(std::optional<std::string_view> bytes) {
    if (!bytes) return std::nullopt;
    try {
      return decode<T>(*bytes);
    } catch (const SharedError&) {
      return std::nullopt;
    }
  }

  // Dates as ISO 8601 internet date-time in UTC without fractional seconds,
  // "2025-03-01T08:30:00Z". Parsing accepts exactly that form (a "Z" or a ±hh:mm
  // offset); anything else, fractional seconds included, gives nullopt.
  static std::string iso8601(std::chrono::system_clock::time_point date);
  static std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

  // For a record's from_json: reads an ISO 8601 date or throws a decoding error.
  static std::chrono::system_clock::time_point dateFromJson(const nlohmann::json& value);
};

}  // namespace parlix
