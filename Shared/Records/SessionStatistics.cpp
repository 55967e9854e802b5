// Computation and JSON of SessionStatistics.
#include "Shared/Records/SessionStatistics.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

void to_json(nlohmann::json& j, const DateInterval& interval) {
  j = {{"start", dateToJson(interval.start)},
       {"duration", std::chrono::duration<double>(interval.end - interval.start).count()}};
}

void from_json(const nlohmann::json& j, DateInterval& interval) {
  interval.start = requiredDate(j, "start");
  const double seconds = requiredField<double>(j, "duration");
  if (!std::isfinite(seconds) || seconds < 0) throw SharedError::decodingFailed("DateInterval: invalid duration");
  interval.end = interval.start + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

double SessionStatistics::successRate() const {
  if (totalSessions <= 0) return 0;
  return static_cast<double>(successfulSessions) / static_cast<double>(totalSessions);
}

SessionStatistics SessionStatistics::of(const std::vector<SessionRecord>& records) {
  SessionStatistics s;
  double confidenceSum = 0, durationSum = 0;
  int64_t confidenceCount = 0, durationCount = 0;
  for (const auto& r : records) {
    ++s.totalSessions;
    if (r.isSuccessful()) ++s.successfulSessions;
    if (r.injectionStatus() == SessionRecord::InjectionStatus::failed) ++s.failedSessions;
    if (r.confidence()) {
      confidenceSum += *r.confidence();
      ++confidenceCount;
    }
    if (r.transcription()) s.totalCharacters += static_cast<int64_t>(UnicodeText::characterCount(*r.transcription()));
    if (const auto duration = r.duration()) {
      durationSum += *duration;
      ++durationCount;
    }
    if (!s.dateRange) {
      s.dateRange = DateInterval{r.startTime(), r.startTime()};
    } else {
      s.dateRange->start = std::min(s.dateRange->start, r.startTime());
      s.dateRange->end = std::max(s.dateRange->end, r.startTime());
    }
  }
  if (confidenceCount > 0) s.averageConfidence = confidenceSum / static_cast<double>(confidenceCount);
  if (durationCount > 0) s.averageDuration = durationSum / static_cast<double>(durationCount);
  return s;
}

void to_json(nlohmann::json& j, const SessionStatistics& s) {
  j = {{"totalSessions", s.totalSessions},
       {"successfulSessions", s.successfulSessions},
       {"failedSessions", s.failedSessions},
       {"totalCharacters", s.totalCharacters}};
  putFiniteOptional(j, "averageConfidence", s.averageConfidence);
  putFiniteOptional(j, "averageDuration", s.averageDuration);
  putOptional(j, "dateRange", s.dateRange);
}

void from_json(const nlohmann::json& j, SessionStatistics& s) {
  s.totalSessions = requiredField<int64_t>(j, "totalSessions");
  s.successfulSessions = requiredField<int64_t>(j, "successfulSessions");
  s.failedSessions = requiredField<int64_t>(j, "failedSessions");
  s.averageConfidence = optionalField<double>(j, "averageConfidence");
  s.totalCharacters = requiredField<int64_t>(j, "totalCharacters");
  s.averageDuration = optionalField<double>(j, "averageDuration");
  s.dateRange = optionalField<DateInterval>(j, "dateRange");
}

}  // namespace parlix
