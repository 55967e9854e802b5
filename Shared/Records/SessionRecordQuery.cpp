// Evaluation of a session record query over records in memory.
#include "Shared/Records/SessionRecordQuery.h"

#include <algorithm>

namespace parlix {

SessionRecordQuery SessionRecordQuery::failedRecords() {
  return {std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, false, false, false};
}

SessionRecordQuery SessionRecordQuery::recent(int64_t limit) {
  return {std::nullopt, std::nullopt, std::nullopt, false, limit, false, false, true};
}

bool SessionRecordQuery::matches(const SessionRecord& record) const {
  if (injectionStatus_ && record.injectionStatus() != *injectionStatus_) return false;
  if (startDate_ && record.startTime() < *startDate_) return false;
  if (endDate_ && record.startTime() > *endDate_) return false;
  if (needsRecoveryOnly_ && !record.needsRecovery()) return false;
  if (pendingMeetingMinutesOnly_) {
    const auto& meeting = record.meetingMetadata();
    if (!meeting || (meeting->minutesStatus != MeetingMinutesStatus::pending &&
                     meeting->minutesStatus != MeetingMinutesStatus::generating)) {
      return false;
    }
  }
  if (editedObservationOnly_) {
    const auto& observation = record.postInjectionObservation();
    if (!observation || observation->status != PostInjectionObservation::Status::edited) return false;
  }
  return true;
}

std::vector<SessionRecord> SessionRecordQuery::apply(std::vector<SessionRecord> records) const {
  std::erase_if(records, [&](const SessionRecord& r) { return !matches(r); });
  std::stable_sort(records.begin(), records.end(),
                   [](const SessionRecord& a, const SessionRecord& b) { return a.startTime() > b.startTime(); });
  if (limit_ && *limit_ >= 1 && records.size() > static_cast<std::size_t>(*limit_)) {
    records.erase(records.begin() + *limit_, records.end());
  }
  if (listProjection) {
    for (auto& r : records) r = r.listProjection();
  }
  return records;
}

}  // namespace parlix
