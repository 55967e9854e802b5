// Helpers the Refinex records share for their JSON: fields with defaults, floating values
// that must be finite, and bytes as base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix::record_coding {

// A missing or null key gives the default; another type throws.
template <class T>
T fieldOr(const nlohmann::json& j, const char* key, T fallback) {
  auto value = optionalField<T>(j, key);
  return value ? std::move(*value) : std::move(fallback);
}

// JSON has no form for NaN or infinity; writing one is an encoding failure.
double finite(double value, const char* key);
void putFinite(nlohmann::json& j, const char* key, double value);
void putOptionalFinite(nlohmann::json& j, const char* key, const std::optional<double>& value);

void putOptionalBytes(nlohmann::json& j, const char* key, const std::optional<std::vector<uint8_t>>& bytes);
// Absent or null gives nullopt; anything but strict base64 text throws.
std::optional<std::vector<uint8_t>> optionalBytes(const nlohmann::json& j, const char* key);

}  // namespace parlix::record_coding
