// The stored record of one dictation or meeting session.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/MemoryActivationSnapshot.h"
#include "Shared/Records/DevContextRecord.h"
#include "Shared/Records/EngineResultRecord.h"
#include "Shared/Records/LearningTextProvenance.h"
#include "Shared/Records/MeetingRecords.h"
#include "Shared/Records/PostInjectionObservation.h"
#include "Shared/Records/RecordCoding.h"
#include "Shared/Records/SessionProfileUsageSnapshot.h"
#include "Shared/Records/SessionReplaySnapshot.h"

namespace parlix {

// An immutable value identified by id(); any thread. The session coordinator creates the
// first version; every later change is a new record from a copy-builder, and the session
// storage keeps the latest version as JSON. Only the last four fields (memory
// activation, developer context, replay snapshot, profile usage) can be assigned.
class SessionRecord {
 public:
  enum class InjectionStatus { notAttempted, succeeded, failed, recognitionFailed, cancelled };

  using TextMap = std::map<std::string, std::string>;

  // All 38 fields in declaration order (which is also the order of encoding).
  struct Fields {
    Uuid id;
    std::string streamId;
    Date startTime;
    std::optional<Date> endTime;
    std::optional<std::string> audioFilePath;
    std::optional<std::string> transcription;  // the text that is, or was to be, written into the target
    std::optional<std::string> rawTranscription;
    std::optional<std::string> enhancedTranscription;
    std::optional<TextMap> engineTranscriptions;  // by engine key
    std::optional<double> recordingStoppedAtEpoch;  // seconds since 1970-01-01 00:00 UTC
    std::optional<std::vector<EngineResultRecord>> engineResults;
    std::optional<std::string> aiProvider;
    std::optional<std::string> aiModel;
    std::optional<std::string> aiPrimaryProvider;
    std::optional<std::string> aiPrimaryModel;
    std::optional<std::string> aiFallbackTier;
    std::optional<double> confidence;
    InjectionStatus injectionStatus = InjectionStatus::notAttempted;
    std::optional<std::string> injectionStrategy;
    std::optional<std::string> error;
    std::optional<TextMap> context;  // "targetApp", "selectedText", and keys of other subsystems
    std::optional<std::string> projectTag;
    std::optional<std::string> vibeSessionTitle;
    std::optional<std::string> vibeSessionId;
    std::optional<std::string> entityKey;
    std::optional<std::string> entityDisplayName;
    std::optional<std::string> threadKey;
    int64_t retryCount = 0;
    std::optional<double> aiEnhancementDurationMs;
    std::optional<int64_t> asrStopToFinalMs;
    std::optional<TextMap> metadata;  // free-form diagnostic values and markers
    std::optional<PostInjectionObservation> postInjectionObservation;
    std::optional<MeetingRecordMetadata> meetingMetadata;
    std::optional<std::vector<MeetingUtterance>> meetingUtterances;
    std::optional<MemoryActivationSnapshot> memoryActivation;
    std::optional<DevContextRecord> devContext;
    std::optional<SessionReplaySnapshot> replaySnapshot;
    std::optional<SessionProfileUsageSnapshot> profileUsageSnapshot;
  };

  // The JSON keys, in declaration order; each equals its field's name.
  static constexpr std::array<std::string_view, 38> codingKeys = {
      "id", "streamId", "startTime", "endTime", "audioFilePath", "transcription", "rawTranscription",
      "enhancedTranscription", "engineTranscriptions", "recordingStoppedAtEpoch", "engineResults", "aiProvider",
      "aiModel", "aiPrimaryProvider", "aiPrimaryModel", "aiFallbackTier", "confidence", "injectionStatus",
      "injectionStrategy", "error", "context", "projectTag", "vibeSessionTitle", "vibeSessionId", "entityKey",
      "entityDisplayName", "threadKey", "retryCount", "aiEnhancementDurationMs", "asrStopToFinalMs", "metadata",
      "postInjectionObservation", "meetingMetadata", "meetingUtterances", "memoryActivation", "devContext",
      "replaySnapshot", "profileUsageSnapshot"};

  static constexpr std::string_view kInjectionFailureResolutionKey = "injection_failure_resolution";
  static constexpr std::string_view kAIEnhancementTotalMsKey = "ai_enhancement_total_ms";

  // Stores the values unchanged; checks nothing.
  explicit SessionRecord(Fields fields) : f_(std::move(fields)) {}

  const Uuid& id() const { return f_.id; }
  const std::string& streamId() const { return f_.streamId; }
  Date startTime() const { return f_.startTime; }
  const std::optional<Date>& endTime() const { return f_.endTime; }
  const std::optional<std::string>& audioFilePath() const { return f_.audioFilePath; }
  const std::optional<std::string>& transcription() const { return f_.transcription; }
  const std::optional<std::string>& rawTranscription() const { return f_.rawTranscription; }
  const std::optional<std::string>& enhancedTranscription() const { return f_.enhancedTranscription; }
  const std::optional<TextMap>& engineTranscriptions() const { return f_.engineTranscriptions; }
  const std::optional<double>& recordingStoppedAtEpoch() const { return f_.recordingStoppedAtEpoch; }
  const std::optional<std::vector<EngineResultRecord>>& engineResults() const { return f_.engineResults; }
  const std::optional<std::string>& aiProvider() const { return f_.aiProvider; }
  const std::optional<std::string>& aiModel() const { return f_.aiModel; }
  const std::optional<std::string>& aiPrimaryProvider() const { return f_.aiPrimaryProvider; }
  const std::optional<std::string>& aiPrimaryModel() const { return f_.aiPrimaryModel; }
  const std::optional<std::string>& aiFallbackTier() const { return f_.aiFallbackTier; }
  const std::optional<double>& confidence() const { return f_.confidence; }
  InjectionStatus injectionStatus() const { return f_.injectionStatus; }
  const std::optional<std::string>& injectionStrategy() const { return f_.injectionStrategy; }
  const std::optional<std::string>& error() const { return f_.error; }
  const std::optional<TextMap>& context() const { return f_.context; }
  const std::optional<std::string>& projectTag() const { return f_.projectTag; }
  const std::optional<std::string>& vibeSessionTitle() const { return f_.vibeSessionTitle; }
  const std::optional<std::string>& vibeSessionId() const { return f_.vibeSessionId; }
  const std::optional<std::string>& entityKey() const { return f_.entityKey; }
  const std::optional<std::string>& entityDisplayName() const { return f_.entityDisplayName; }
  const std::optional<std::string>& threadKey() const { return f_.threadKey; }
  int64_t retryCount() const { return f_.retryCount; }
  const std::optional<double>& aiEnhancementDurationMs() const { return f_.aiEnhancementDurationMs; }
  const std::optional<int64_t>& asrStopToFinalMs() const { return f_.asrStopToFinalMs; }
  const std::optional<TextMap>& metadata() const { return f_.metadata; }
  const std::optional<PostInjectionObservation>& postInjectionObservation() const { return f_.postInjectionObservation; }
  const std::optional<MeetingRecordMetadata>& meetingMetadata() const { return f_.meetingMetadata; }
  const std::optional<std::vector<MeetingUtterance>>& meetingUtterances() const { return f_.meetingUtterances; }
  const std::optional<MemoryActivationSnapshot>& memoryActivation() const { return f_.memoryActivation; }
  const std::optional<DevContextRecord>& devContext() const { return f_.devContext; }
  const std::optional<SessionReplaySnapshot>& replaySnapshot() const { return f_.replaySnapshot; }
  const std::optional<SessionProfileUsageSnapshot>& profileUsageSnapshot() const { return f_.profileUsageSnapshot; }

  void setMemoryActivation(std::optional<MemoryActivationSnapshot> value) { f_.memoryActivation = std::move(value); }
  void setDevContext(std::optional<DevContextRecord> value) { f_.devContext = std::move(value); }
  void setReplaySnapshot(std::optional<SessionReplaySnapshot> value) { f_.replaySnapshot = std::move(value); }
  void setProfileUsageSnapshot(std::optional<SessionProfileUsageSnapshot> value) {
    f_.profileUsageSnapshot = std::move(value);
  }

  // Derived values, computed on each read.
  std::optional<double> duration() const;  // seconds, endTime - startTime, not clamped
  bool hasAudioFile() const { return f_.audioFilePath.has_value(); }
  std::optional<std::string> targetApp() const;
  std::optional<std::string> selectedText() const;
  bool isSuccessful() const;  // succeeded with a non-empty transcription
  bool needsRecovery() const;  // failed with a non-empty transcription
  // A failed injection not yet acknowledged at the current retry count.
  bool hasUnacknowledgedInjectionFailure() const;
  // A failed injection whose error names no permission, quota, key, model, engine,
  // audio-format or parameter problem.
  bool isRecoverableFailure() const;
  // metadata["ai_enhancement_total_ms"] when it is a finite, non-negative number, else
  // aiEnhancementDurationMs.
  std::optional<double> aiEnhancementTotalDurationMs() const;
  // A lighter copy for lists: no memory activation, the replay snapshot without its
  // language-model part and corrections, the developer context without prompts,
  // captured texts, target details and events.
  SessionRecord listProjection() const;

  // The user's edit of the injected text, when the observation of the target field shows
  // a learnable correction of this session's text; the empty text when the user removed it.
  std::optional<std::string> finalUserText() const;
  // The text memory learns from: the user's edit, else the resulting text, the rewrite or
  // the raw recognition, the first that is usable.
  std::optional<LearningTextSelection> preferredLearningTextSelection() const;
  std::optional<std::string> preferredLearningText() const;
  // Trimmed; nullopt when nothing remains.
  static std::optional<std::string> safeAIText(const std::optional<std::string>& text);

  // True when a model's output looks like a JSON envelope around its text that cannot be
  // read as one.
  static bool isMalformedAITextEnvelope(std::string_view text);

  // Copy-builders. Each returns a record equal to this one except in the named fields.
  //
  // Status always replaced; the other arguments replace their field when given and keep
  // it when absent (a given metadata map replaces the whole map).
  SessionRecord withUpdatedStatus(InjectionStatus injectionStatus, std::optional<std::string> injectionStrategy,
                                  std::optional<std::string> error, std::optional<int64_t> retryCount,
                                  std::optional<TextMap> metadata) const;
  // Records "copied:<retryCount>" under injection_failure_resolution while there is an
  // unacknowledged injection failure; otherwise an unchanged copy.
  SessionRecord acknowledgingInjectionFailureCopy() const;
  SessionRecord withEndTime(Date endTime) const;
  // Absent clears the path.
  SessionRecord withAudioFilePath(std::optional<std::string> audioFilePath) const;
  // The rewrite becomes `text` (absent clears it); provider, model and duration are
  // replaced when given and kept when absent.
  SessionRecord withEnhancedTranscription(std::optional<std::string> text, std::optional<std::string> provider,
                                          std::optional<std::string> model, std::optional<double> durationMs) const;
  // These four replace their field; absent clears it.
  SessionRecord withPostInjectionObservation(std::optional<PostInjectionObservation> observation) const;
  SessionRecord withMeetingMetadata(std::optional<MeetingRecordMetadata> metadata) const;
  SessionRecord withMeetingUtterances(std::optional<std::vector<MeetingUtterance>> utterances) const;
  SessionRecord withDevContext(std::optional<DevContextRecord> devContext) const;
  SessionRecord withReplaySnapshot(std::optional<SessionReplaySnapshot> replaySnapshot) const;

  bool operator==(const SessionRecord& other) const;

  const Fields& fields() const { return f_; }

 private:
  Fields f_;
};

inline constexpr EnumTable<SessionRecord::InjectionStatus, 5> kInjectionStatusTable{{{
    {SessionRecord::InjectionStatus::notAttempted, "notAttempted"},
    {SessionRecord::InjectionStatus::succeeded, "succeeded"},
    {SessionRecord::InjectionStatus::failed, "failed"},
    {SessionRecord::InjectionStatus::recognitionFailed, "recognitionFailed"},
    {SessionRecord::InjectionStatus::cancelled, "cancelled"},
}}};

// Keys are codingKeys; "id", "streamId", "startTime", "injectionStatus" and "retryCount"
// always written and required, every other field written only when present.
//
// Encoding never fails: optional numbers that are not finite are left out and any other
// non-finite number is written as 0, so one bad measurement cannot lose the session.
// Decoding is strict, with one exception: the optional diagnostic sub-records
// (postInjectionObservation, memoryActivation, devContext, replaySnapshot,
// profileUsageSnapshot) are dropped, with a storage warning, when they hold an
// enumeration value this version does not know, so that records written by a newer
// version stay readable.
void to_json(nlohmann::json& j, const SessionRecord& record);

}  // namespace parlix

namespace nlohmann {
template <>
struct adl_serializer<parlix::SessionRecord> {
  static parlix::SessionRecord from_json(const json& j);
  static void to_json(json& j, const parlix::SessionRecord& r) { parlix::to_json(j, r); }
};
}  // namespace nlohmann
