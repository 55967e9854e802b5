// The summary of all stored session records that the session storage hands out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Records/RecordCoding.h"
#include "Shared/Records/SessionRecord.h"

namespace parlix {

// A closed span of time; JSON {"start": date, "duration": seconds}.
struct DateInterval {
  Date start;
  Date end;

  bool operator==(const DateInterval&) const = default;
};

void to_json(nlohmann::json& j, const DateInterval& interval);
void from_json(const nlohmann::json& j, DateInterval& interval);

// A value; any thread.
struct SessionStatistics {
  int64_t totalSessions = 0;
  int64_t successfulSessions = 0;  // isSuccessful()
  int64_t failedSessions = 0;      // injection status exactly `failed`
  std::optional<double> averageConfidence;  // over the records that have one
  int64_t totalCharacters = 0;     // characters of every transcription
  std::optional<double> averageDuration;  // seconds, over the records that have an end time
  std::optional<DateInterval> dateRange;  // earliest to latest start time

  static constexpr std::array<std::string_view, 7> codingKeys = {
      "totalSessions", "successfulSessions", "failedSessions", "averageConfidence",
      "totalCharacters", "averageDuration", "dateRange"};

  // 0 without sessions, else successful / total.
  double successRate() const;

  // The statistics of these records, as the session storage fills them.
  static SessionStatistics of(const std::vector<SessionRecord>& records);

  bool operator==(const SessionStatistics&) const = default;
};

// The four counts always written and required; the optionals written when present.
void to_json(nlohmann::json& j, const SessionStatistics& s);
void from_json(const nlohmann::json& j, SessionStatistics& s);

}  // namespace parlix
