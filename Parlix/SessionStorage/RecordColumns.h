// The derived columns of a stored session record: what lists, filters, expiry and
// statistics read without decoding the record's JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/SQLite/SqliteDatabase.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/SessionRecord.h"

namespace parlix {

// A value; any thread.
struct RecordColumns {
  Uuid id;
  double startTime = 0;  // seconds since 1970, full precision
  std::string injectionStatus;
  bool needsRecovery = false;
  bool isSuccessful = false;
  std::optional<double> confidence;
  int64_t characters = 0;  // user-perceived characters of the transcription
  std::optional<double> duration;
  std::optional<std::string> audioFilePath;
  bool pendingMeetingMinutes = false;
  bool editedObservation = false;

  static RecordColumns of(const SessionRecord& record);
  // From a row selected with kColumnList; nullopt when its id is not a UUID.
  static std::optional<RecordColumns> fromRow(const platform::SqliteStatement& row);

  // The eleven values in column order, absent optionals as NULL.
  std::vector<platform::SqlValue> statementArguments() const;

  // "id, start_time, …, edited_observation".
  static constexpr const char* kColumnList =
      "id, start_time, injection_status, needs_recovery, is_successful, confidence, characters, duration, "
      "audio_file_path, pending_meeting_minutes, edited_observation";
};

}  // namespace parlix
