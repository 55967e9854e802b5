// Raw values of SimulatedStreamingTextSemantics.
#include "Shared/ASR/SimulatedStreamingTextSemantics.h"

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {
constexpr EnumTable<SimulatedStreamingTextSemantics, 2> kTable{{{
    {SimulatedStreamingTextSemantics::absoluteDisplay, "absolute_display"},
    {SimulatedStreamingTextSemantics::displayOnly, "display_only"},
}}};
}  // namespace

std::string_view SimulatedStreamingTextSemanticsValues::rawValue(SimulatedStreamingTextSemantics value) {
  return kTable.raw(value);
}
std::optional<SimulatedStreamingTextSemantics> SimulatedStreamingTextSemanticsValues::fromRawValue(std::string_view raw) {
  return kTable.parse(raw);
}

void to_json(nlohmann::json& j, SimulatedStreamingTextSemantics value) { j = std::string(kTable.raw(value)); }
void from_json(const nlohmann::json& j, SimulatedStreamingTextSemantics& value) {
  value = rawValueFromJson(j, kTable, "SimulatedStreamingTextSemantics");
}

}  // namespace parlix
