// How session records are written into and read from the session database, and the
// staleness rules that decide whether a write may replace what is stored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Records/SessionRecord.h"

namespace parlix {

// Coding path ("startTime", "engineResults\x1f" "0\x1f" "receivedAt") -> the exact date.
using PreciseDates = std::map<std::string, Date>;

struct EncodedRecord {
  std::string json;     // keys sorted, dates ISO 8601 with whole seconds
  PreciseDates dates;   // every date of the record, exactly
};

// Any thread. Encoding never fails; text that is not UTF-8 is repaired.
EncodedRecord encodeRecordJSON(const SessionRecord& record);
// Dates come from `precise` by their coding path when given (so a record reads back in
// this run with the dates it was written with), else from the whole-second text.
// Throws SharedError::decodingFailed or UnknownRawValueError.
SessionRecord decodeRecordJSON(std::string_view json, const PreciseDates* precise = nullptr);

// The metadata keys the storage reads.
inline constexpr std::string_view kStorageRevisionKey = "parlix_storage_revision";
inline constexpr std::string_view kLiveSnapshotUpdatedAtKey = "live_snapshot_updated_at";

// Unsigned decimal, an optional leading "+"; absent when missing or unparsable.
std::optional<uint64_t> storageRevision(const SessionRecord& record);
// Decimal seconds since 1970 without surrounding blanks; absent when missing or unparsable.
std::optional<double> liveSnapshotTimestamp(const SessionRecord& record);

// Injection attempted in any way, or an end time.
bool isFinishedRecord(const SessionRecord& record);
// Whether an incoming canonical write replaces the stored record: a finished record beats
// an unfinished one, then the higher (or equal) revision, then the later live snapshot.
bool shouldReplaceStoredRecord(const SessionRecord& existing, const SessionRecord& incoming);
// Whether a live snapshot is newer than the stored record: never over a finished one;
// by revision when both differ; else by live timestamp (an equal one is not newer).
bool isNewerLiveSnapshot(const SessionRecord& live, const SessionRecord& stored);

// "yyyy-MM-ddTHHmmssZ" in UTC: the stamp of backup file names.
std::string storageStamp(Date date);

}  // namespace parlix
