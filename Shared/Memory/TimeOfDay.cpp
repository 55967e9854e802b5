// Parts of the day from hours and instants.
#include "Shared/Memory/TimeOfDay.h"

#include <memory>

#include <nlohmann/json.hpp>
#include <unicode/timezone.h>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/IcuBridge.h"

namespace parlix {

TimeOfDay TimeOfDays::fromHour(int64_t hour) {
  int64_t h = hour % 24;
  if (h < 0) h += 24;
  if (h >= 5 && h <= 7) return TimeOfDay::earlyMorning;
  if (h >= 8 && h <= 11) return TimeOfDay::morning;
  if (h >= 12 && h <= 17) return TimeOfDay::afternoon;
  if (h >= 18 && h <= 21) return TimeOfDay::evening;
  return TimeOfDay::night;
}

TimeOfDay TimeOfDays::fromDate(Date date, std::string_view timeZoneId) {
  std::unique_ptr<icu::TimeZone> zone(timeZoneId.empty() ? icu::TimeZone::createDefault()
                                                         : icu::TimeZone::createTimeZone(toIcu(timeZoneId)));
  const double millis =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
  int32_t rawOffset = 0;
  int32_t dstOffset = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone->getOffset(millis, false, rawOffset, dstOffset, status);
  if (U_FAILURE(status)) rawOffset = dstOffset = 0;
  const auto localMillis = static_cast<int64_t>(millis) + rawOffset + dstOffset;
  int64_t hour = (localMillis / 3'600'000) % 24;
  if (localMillis % 3'600'000 < 0) hour -= 1;
  return fromHour(hour);
}

void to_json(nlohmann::json& j, TimeOfDay t) { j = kTimeOfDayTable.raw(t); }
void from_json(const nlohmann::json& j, TimeOfDay& t) { t = rawValueFromJson(j, kTimeOfDayTable, "TimeOfDay"); }

}  // namespace parlix
