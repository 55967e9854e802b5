// Derived column values from a record or a row.
#include "Parlix/SessionStorage/RecordColumns.h"

#include <cmath>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

RecordColumns RecordColumns::of(const SessionRecord& record) {
  RecordColumns c;
  c.id = record.id();
  c.startTime = std::chrono::duration<double>(record.startTime().time_since_epoch()).count();
  c.injectionStatus = std::string(kInjectionStatusTable.raw(record.injectionStatus()));
  c.needsRecovery = record.needsRecovery();
  c.isSuccessful = record.isSuccessful();
  if (record.confidence() && std::isfinite(*record.confidence())) c.confidence = record.confidence();
  c.characters = record.transcription() ? static_cast<int64_t>(UnicodeText::characterCount(*record.transcription())) : 0;
  c.duration = record.duration();
  c.audioFilePath = record.audioFilePath();
  c.pendingMeetingMinutes = record.meetingMetadata() &&
                            (record.meetingMetadata()->minutesStatus == MeetingMinutesStatus::pending ||
                             record.meetingMetadata()->minutesStatus == MeetingMinutesStatus::generating);
  c.editedObservation = record.postInjectionObservation() &&
                        record.postInjectionObservation()->status == PostInjectionObservation::Status::edited;
  return c;
}

std::optional<RecordColumns> RecordColumns::fromRow(const platform::SqliteStatement& row) {
  using Type = platform::SqliteStatement::ColumnType;
  const auto id = Uuid::parse(row.textAt(0));
  if (!id) return std::nullopt;
  RecordColumns c;
  c.id = *id;
  c.startTime = row.doubleAt(1);
  c.injectionStatus = std::string(row.textAt(2));
  c.needsRecovery = row.int64At(3) != 0;
  c.isSuccessful = row.int64At(4) != 0;
  if (row.columnType(5) != Type::null) c.confidence = row.doubleAt(5);
  c.characters = row.int64At(6);
  if (row.columnType(7) != Type::null) c.duration = row.doubleAt(7);
  if (row.columnType(8) != Type::null) c.audioFilePath = std::string(row.textAt(8));
  c.pendingMeetingMinutes = row.int64At(9) != 0;
  c.editedObservation = row.int64At(10) != 0;
  return c;
}

std::vector<platform::SqlValue> RecordColumns::statementArguments() const {
  using platform::sqlValue;
  return {sqlValue(id.uuidString()),
          sqlValue(startTime),
          sqlValue(injectionStatus),
          sqlValue(needsRecovery),
          sqlValue(isSuccessful),
          sqlValue(confidence),
          sqlValue(characters),
          sqlValue(duration),
          sqlValue(audioFilePath),
          sqlValue(pendingMeetingMinutes),
          sqlValue(editedObservation)};
}

}  // namespace parlix
