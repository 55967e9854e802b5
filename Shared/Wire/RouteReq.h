// The final text of a session handed to the orchestrator, and its answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// JSON {"text": ...}; the data argument of the orchestrator's route call.
struct RouteReq {
  std::string text{};
  bool operator==(const RouteReq&) const = default;
};

// JSON {"action": ...}; the reply of the route call.
struct RouteResp {
  enum class Action { insert, search, optimize, command, translate };
  Action action = Action::insert;

  static std::string_view rawValue(Action action);
  // Exact raw value; nullopt for any other text (letter case included).
  static std::optional<Action> actionFromRawValue(std::string_view raw);
  bool operator==(const RouteResp&) const = default;
};

void to_json(nlohmann::json& j, const RouteReq& r);
void from_json(const nlohmann::json& j, RouteReq& r);
void to_json(nlohmann::json& j, const RouteResp& r);
void from_json(const nlohmann::json& j, RouteResp& r);

}  // namespace parlix
