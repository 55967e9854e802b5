// Raw values of AggregationStrategy.
#include "Shared/ASR/AggregationStrategy.h"

#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {
constexpr EnumTable<AggregationStrategy, 3> kTable{{{
    {AggregationStrategy::speed, "speed"},
    {AggregationStrategy::hybrid, "hybrid"},
    {AggregationStrategy::all, "all"},
}}};
}  // namespace

std::string_view AggregationStrategies::rawValue(AggregationStrategy s) { return kTable.raw(s); }
std::optional<AggregationStrategy> AggregationStrategies::fromRawValue(std::string_view raw) {
  return kTable.parse(raw);
}

void to_json(nlohmann::json& j, AggregationStrategy s) { j = std::string(kTable.raw(s)); }
void from_json(const nlohmann::json& j, AggregationStrategy& s) { s = rawValueFromJson(j, kTable, "AggregationStrategy"); }

}  // namespace parlix
