// JSON and equality of the meeting records.
#include "Shared/Records/MeetingRecords.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {

using record_equality::fieldEquals;

void to_json(nlohmann::json& j, MeetingMinutesStatus status) { j = kMeetingMinutesStatusTable.raw(status); }

void from_json(const nlohmann::json& j, MeetingMinutesStatus& status) {
  std::optional<MeetingMinutesStatus> parsed;
  if (j.is_string()) parsed = kMeetingMinutesStatusTable.parse(j.get_ref<const std::string&>());
  status = parsed.value_or(MeetingMinutesStatus::failed);
}

bool MeetingRecordMetadata::operator==(const MeetingRecordMetadata& o) const {
  return fieldEquals(meetingApp, o.meetingApp) && fieldEquals(meetingTitle, o.meetingTitle) &&
         startTime == o.startTime && endTime == o.endTime && durationSeconds == o.durationSeconds &&
         fieldEquals(minutesText, o.minutesText) && minutesStatus == o.minutesStatus &&
         fieldEquals(minutesError, o.minutesError) && fieldEquals(minutesProvider, o.minutesProvider) &&
         fieldEquals(minutesModel, o.minutesModel) && minutesPromptVersion == o.minutesPromptVersion &&
         minutesGeneratedAt == o.minutesGeneratedAt && minutesWasChunked == o.minutesWasChunked &&
         minutesTranscriptTruncated == o.minutesTranscriptTruncated;
}

void to_json(nlohmann::json& j, const MeetingRecordMetadata& m) {
  j = nlohmann::json::object();
  putOptional(j, "meeting_app", m.meetingApp);
  putOptional(j, "meeting_title", m.meetingTitle);
  putOptionalDate(j, "start_time", m.startTime);
  putOptionalDate(j, "end_time", m.endTime);
  putFiniteOptional(j, "duration_seconds", m.durationSeconds);
  putOptional(j, "minutes_text", m.minutesText);
  j["minutes_status"] = m.minutesStatus;
  putOptional(j, "minutes_error", m.minutesError);
  putOptional(j, "minutes_provider", m.minutesProvider);
  putOptional(j, "minutes_model", m.minutesModel);
  putOptional(j, "minutes_prompt_version", m.minutesPromptVersion);
  putOptionalDate(j, "minutes_generated_at", m.minutesGeneratedAt);
  j["minutes_was_chunked"] = m.minutesWasChunked;
  j["minutes_transcript_truncated"] = m.minutesTranscriptTruncated;
}

void from_json(const nlohmann::json& j, MeetingRecordMetadata& m) {
  m.meetingApp = optionalField<std::string>(j, "meeting_app");
  m.meetingTitle = optionalField<std::string>(j, "meeting_title");
  m.startTime = optionalDate(j, "start_time");
  m.endTime = optionalDate(j, "end_time");
  m.durationSeconds = optionalField<double>(j, "duration_seconds");
  m.minutesText = optionalField<std::string>(j, "minutes_text");
  const auto status = j.find("minutes_status");
  m.minutesStatus = status == j.end() || status->is_null() ? MeetingMinutesStatus::notRequested
                                                           : status->get<MeetingMinutesStatus>();
  m.minutesError = optionalField<std::string>(j, "minutes_error");
  m.minutesProvider = optionalField<std::string>(j, "minutes_provider");
  m.minutesModel = optionalField<std::string>(j, "minutes_model");
  m.minutesPromptVersion = optionalField<int64_t>(j, "minutes_prompt_version");
  m.minutesGeneratedAt = optionalDate(j, "minutes_generated_at");
  m.minutesWasChunked = optionalField<bool>(j, "minutes_was_chunked").value_or(false);
  m.minutesTranscriptTruncated = optionalField<bool>(j, "minutes_transcript_truncated").value_or(false);
}

bool MeetingUtterance::operator==(const MeetingUtterance& o) const {
  return fieldEquals(speaker, o.speaker) && fieldEquals(speakerName, o.speakerName) && fieldEquals(text, o.text) &&
         tMs == o.tMs && durationMs == o.durationMs;
}

void to_json(nlohmann::json& j, const MeetingUtterance& u) {
  j = {{"text", u.text}};
  putOptional(j, "speaker", u.speaker);
  putOptional(j, "speakerName", u.speakerName);
  putOptional(j, "tMs", u.tMs);
  putOptional(j, "durationMs", u.durationMs);
}

void from_json(const nlohmann::json& j, MeetingUtterance& u) {
  u.speaker = optionalField<std::string>(j, "speaker");
  u.speakerName = optionalField<std::string>(j, "speakerName");
  u.text = requiredField<std::string>(j, "text");
  u.tMs = optionalField<int64_t>(j, "tMs");
  u.durationMs = optionalField<int64_t>(j, "durationMs");
}

template <>
std::optional<std::vector<MeetingUtterance>> AsrResult::speakerRuns<MeetingUtterance>() const {
  if (!metadata || metadata->empty()) return std::nullopt;
  const auto it = metadata->find(std::string(speakerRunsMetadataKey));
  if (it == metadata->end()) return std::nullopt;
  return CodableHelpers::decodeOrNil<std::vector<MeetingUtterance>>(std::string_view(it->second));
}

template <>
std::optional<std::string> AsrResult::encodeSpeakerRuns<MeetingUtterance>(const std::vector<MeetingUtterance>& runs) {
  if (runs.empty()) return std::nullopt;
  try {
    return CodableHelpers::encode(runs);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool MeetingAXCaptionBlockRecord::operator==(const MeetingAXCaptionBlockRecord& o) const {
  return fieldEquals(source, o.source) && fieldEquals(blockId, o.blockId) && fieldEquals(speakerName, o.speakerName) &&
         fieldEquals(text, o.text) && firstSeenAt == o.firstSeenAt && lastUpdatedAt == o.lastUpdatedAt;
}

void to_json(nlohmann::json& j, const MeetingAXCaptionBlockRecord& b) {
  j = {{"source", b.source},
       {"blockId", b.blockId},
       {"text", b.text},
       {"firstSeenAt", dateToJson(b.firstSeenAt)},
       {"lastUpdatedAt", dateToJson(b.lastUpdatedAt)}};
  putOptional(j, "speakerName", b.speakerName);
}

void from_json(const nlohmann::json& j, MeetingAXCaptionBlockRecord& b) {
  b.source = requiredField<std::string>(j, "source");
  b.blockId = requiredField<std::string>(j, "blockId");
  b.speakerName = optionalField<std::string>(j, "speakerName");
  b.text = requiredField<std::string>(j, "text");
  b.firstSeenAt = requiredDate(j, "firstSeenAt");
  b.lastUpdatedAt = requiredDate(j, "lastUpdatedAt");
}

}  // namespace parlix
