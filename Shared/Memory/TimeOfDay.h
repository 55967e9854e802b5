// The part of the day, as memory activation and perception use it.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

enum class TimeOfDay { earlyMorning, morning, afternoon, evening, night };

inline constexpr EnumTable<TimeOfDay, 5> kTimeOfDayTable{{{
    {TimeOfDay::earlyMorning, "early_morning"},
    {TimeOfDay::morning, "morning"},
    {TimeOfDay::afternoon, "afternoon"},
    {TimeOfDay::evening, "evening"},
    {TimeOfDay::night, "night"},
}}};

// Stateless; any thread.
class TimeOfDays {
 public:
  // Any hour: taken modulo 24 into 0…23 first. 5–7 early morning, 8–11 morning,
  // 12–17 afternoon, 18–21 evening, the rest night.
  static TimeOfDay fromHour(int64_t hour);
  // The hour of `date` in the time zone with that IANA name; an empty name means the
  // system's zone, an unknown one UTC.
  static TimeOfDay fromDate(Date date, std::string_view timeZoneId = {});
};

void to_json(nlohmann::json& j, TimeOfDay t);
void from_json(const nlohmann::json& j, TimeOfDay& t);

}  // namespace parlix
