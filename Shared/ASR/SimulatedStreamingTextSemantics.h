// How a streamed recognition text is meant to be read: the complete display text so far,
// or text for display only.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

enum class SimulatedStreamingTextSemantics { absoluteDisplay, displayOnly };

struct SimulatedStreamingTextSemanticsValues {
  // "absolute_display", "display_only".
  static std::string_view rawValue(SimulatedStreamingTextSemantics value);
  static std::optional<SimulatedStreamingTextSemantics> fromRawValue(std::string_view raw);
};

void to_json(nlohmann::json& j, SimulatedStreamingTextSemantics value);
void from_json(const nlohmann::json& j, SimulatedStreamingTextSemantics& value);

}  // namespace parlix
