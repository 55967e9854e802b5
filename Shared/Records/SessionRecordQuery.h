// The filter with which a caller asks the session storage for stored session records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Shared/Records/RecordCoding.h"
#include "Shared/Records/SessionRecord.h"

namespace parlix {

// A value; any thread. Never stored. Every condition that is set must hold; records come
// back newest first by start time, and the limit keeps the newest.
class SessionRecordQuery {
 public:
  SessionRecordQuery(std::optional<SessionRecord::InjectionStatus> injectionStatus, std::optional<Date> startDate,
                     std::optional<Date> endDate, bool needsRecoveryOnly, std::optional<int64_t> limit,
                     bool pendingMeetingMinutesOnly, bool editedObservationOnly, bool listProjection)
      : listProjection(listProjection), injectionStatus_(injectionStatus), startDate_(startDate), endDate_(endDate),
        needsRecoveryOnly_(needsRecoveryOnly), pendingMeetingMinutesOnly_(pendingMeetingMinutesOnly),
        editedObservationOnly_(editedObservationOnly), limit_(limit) {}

  // The only field that may change after construction: return each record in its list
  // projection.
  bool listProjection;

  // Every record whose needsRecovery() holds, in full.
  static SessionRecordQuery failedRecords();
  // The newest `limit` records (all of them for a limit below 1), in list projection.
  static SessionRecordQuery recent(int64_t limit);

  const std::optional<SessionRecord::InjectionStatus>& injectionStatus() const { return injectionStatus_; }
  const std::optional<Date>& startDate() const { return startDate_; }  // start time at or after
  const std::optional<Date>& endDate() const { return endDate_; }      // start time at or before
  bool needsRecoveryOnly() const { return needsRecoveryOnly_; }
  bool pendingMeetingMinutesOnly() const { return pendingMeetingMinutesOnly_; }  // minutes pending or generating
  bool editedObservationOnly() const { return editedObservationOnly_; }
  const std::optional<int64_t>& limit() const { return limit_; }  // below 1: no limit

  // Whether one record meets every condition.
  bool matches(const SessionRecord& record) const;
  // The matching records, newest first, limited, projected when listProjection is set.
  std::vector<SessionRecord> apply(std::vector<SessionRecord> records) const;

 private:
  std::optional<SessionRecord::InjectionStatus> injectionStatus_;
  std::optional<Date> startDate_;
  std::optional<Date> endDate_;
  bool needsRecoveryOnly_;
  bool pendingMeetingMinutesOnly_;
  bool editedObservationOnly_;
  std::optional<int64_t> limit_;
};

}  // namespace parlix
