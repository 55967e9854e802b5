// The records in which a meeting session is stored: its metadata with the minutes'
// state, its transcript utterances, and the caption blocks read from the meeting window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// The state of a meeting's minutes, moved by the minutes service.
enum class MeetingMinutesStatus { notRequested, pending, generating, succeeded, failed };

inline constexpr EnumTable<MeetingMinutesStatus, 5> kMeetingMinutesStatusTable{{{
    {MeetingMinutesStatus::notRequested, "notRequested"},
    {MeetingMinutesStatus::pending, "pending"},
    {MeetingMinutesStatus::generating, "generating"},
    {MeetingMinutesStatus::succeeded, "succeeded"},
    {MeetingMinutesStatus::failed, "failed"},
}}};

// Lenient: a value that is no text or none of the raw values reads as `failed`.
void to_json(nlohmann::json& j, MeetingMinutesStatus status);
void from_json(const nlohmann::json& j, MeetingMinutesStatus& status);

// A value; any thread. Decoding is lenient about missing keys (old records lack the
// minutes keys) but strict about types, except "minutes_status".
struct MeetingRecordMetadata {
  std::optional<std::string> meetingApp;
  std::optional<std::string> meetingTitle;
  std::optional<Date> startTime;
  std::optional<Date> endTime;
  std::optional<double> durationSeconds;
  std::optional<std::string> minutesText;
  MeetingMinutesStatus minutesStatus = MeetingMinutesStatus::notRequested;
  std::optional<std::string> minutesError;
  std::optional<std::string> minutesProvider;
  std::optional<std::string> minutesModel;
  std::optional<int64_t> minutesPromptVersion;
  std::optional<Date> minutesGeneratedAt;
  bool minutesWasChunked = false;
  bool minutesTranscriptTruncated = false;

  bool operator==(const MeetingRecordMetadata& other) const;
};

// snake_case keys; "minutes_status" and the two flags always written.
void to_json(nlohmann::json& j, const MeetingRecordMetadata& m);
void from_json(const nlohmann::json& j, MeetingRecordMetadata& m);

// One speaker utterance of a meeting transcript. A value; any thread.
struct MeetingUtterance {
  static constexpr std::string_view meSpeakerLabel = "me";  // the local user

  std::optional<std::string> speaker;
  std::optional<std::string> speakerName;
  std::string text;
  std::optional<int64_t> tMs;
  std::optional<int64_t> durationMs;

  bool operator==(const MeetingUtterance& other) const;
};

// Keys "speaker", "speakerName", "text" (required), "tMs", "durationMs".
void to_json(nlohmann::json& j, const MeetingUtterance& u);
void from_json(const nlohmann::json& j, MeetingUtterance& u);

// A recognition result's speaker runs are meeting utterances.
template <>
std::optional<std::vector<MeetingUtterance>> AsrResult::speakerRuns<MeetingUtterance>() const;
template <>
std::optional<std::string> AsrResult::encodeSpeakerRuns<MeetingUtterance>(const std::vector<MeetingUtterance>& runs);

// One caption block read from a meeting application's window. A value; any thread.
struct MeetingAXCaptionBlockRecord {
  std::string source;
  std::string blockId;
  std::optional<std::string> speakerName;
  std::string text;
  Date firstSeenAt;
  Date lastUpdatedAt;

  bool operator==(const MeetingAXCaptionBlockRecord& other) const;
};

// Keys equal the field names; all but "speakerName" required.
void to_json(nlohmann::json& j, const MeetingAXCaptionBlockRecord& b);
void from_json(const nlohmann::json& j, MeetingAXCaptionBlockRecord& b);

}  // namespace parlix
