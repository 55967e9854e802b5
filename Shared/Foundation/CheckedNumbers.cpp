// Checked conversion of a JSON number.
#include "Shared/Foundation/CheckedNumbers.h"

#include <nlohmann/json.hpp>

namespace parlix {

std::optional<int64_t> CheckedNumbers::int64FromJson(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return exactInt64(value.get<double>());
  return std::nullopt;
}

}  // namespace parlix
