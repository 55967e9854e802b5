// JSON and raw values of RouteReq and RouteResp.
#include "Shared/Wire/RouteReq.h"

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {
using A = RouteResp::Action;
constexpr EnumTable<A, 5> kActions{{{
    {A::insert, "insert"},
    {A::search, "search"},
    {A::optimize, "optimize"},
    {A::command, "command"},
    {A::translate, "translate"},
}}};
}  // namespace

std::string_view RouteResp::rawValue(Action action) { return kActions.raw(action); }
std::optional<RouteResp::Action> RouteResp::actionFromRawValue(std::string_view raw) { return kActions.parse(raw); }

void to_json(nlohmann::json& j, const RouteReq& r) { j = nlohmann::json{{"text", r.text}}; }
void from_json(const nlohmann::json& j, RouteReq& r) { r.text = requiredField<std::string>(j, "text"); }

void to_json(nlohmann::json& j, const RouteResp& r) { j = nlohmann::json{{"action", std::string(kActions.raw(r.action))}}; }
void from_json(const nlohmann::json& j, RouteResp& r) { r.action = requiredRawValue(j, "action", kActions); }

}  // namespace parlix
