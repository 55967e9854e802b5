// The writing scenario of a session, derived from the application in front.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class Scenario { mail, instantMessaging, code, notes, meeting, translate, general };

inline constexpr EnumTable<Scenario, 7> kScenarioTable{{{
    {Scenario::mail, "mail"},
    {Scenario::instantMessaging, "instant_messaging"},
    {Scenario::code, "code"},
    {Scenario::notes, "notes"},
    {Scenario::meeting, "meeting"},
    {Scenario::translate, "translate"},
    {Scenario::general, "general"},
}}};

// Stored by raw value; an unknown raw value throws UnknownRawValueError.
void to_json(nlohmann::json& j, Scenario scenario);
void from_json(const nlohmann::json& j, Scenario& scenario);

}  // namespace parlix
