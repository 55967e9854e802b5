// How the speech service may combine several engines on one stream.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

enum class AggregationStrategy { speed, hybrid, all };

struct AggregationStrategies {
  static std::string_view rawValue(AggregationStrategy strategy);
  // Exact raw value ("speed", "hybrid", "all"); nullopt for any other text.
  static std::optional<AggregationStrategy> fromRawValue(std::string_view raw);
};

void to_json(nlohmann::json& j, AggregationStrategy strategy);
void from_json(const nlohmann::json& j, AggregationStrategy& strategy);

}  // namespace parlix
