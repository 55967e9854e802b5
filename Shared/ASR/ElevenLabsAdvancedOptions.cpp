// Raw values, emptiness, equality and JSON of the ElevenLabs option records.
#include "Shared/ASR/ElevenLabsAdvancedOptions.h"

#include "Shared/ASR/OptionValues.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {

constexpr EnumTable<ElevenLabsCommitStrategy, 2> kCommit{{{
    {ElevenLabsCommitStrategy::vad, "vad"},
    {ElevenLabsCommitStrategy::manual, "manual"},
}}};
constexpr EnumTable<ElevenLabsBatchTimestampGranularity, 3> kGranularity{{{
    {ElevenLabsBatchTimestampGranularity::none, "none"},
    {ElevenLabsBatchTimestampGranularity::word, "word"},
    {ElevenLabsBatchTimestampGranularity::character, "character"},
}}};
constexpr EnumTable<ElevenLabsMultichannelOutputStyle, 2> kOutputStyle{{{
    {ElevenLabsMultichannelOutputStyle::separate, "separate"},
    {ElevenLabsMultichannelOutputStyle::combined, "combined"},
}}};
constexpr EnumTable<ElevenLabsEntityRedactionMode, 3> kRedactionMode{{{
    {ElevenLabsEntityRedactionMode::redacted, "redacted"},
    {ElevenLabsEntityRedactionMode::entityType, "entity_type"},
    {ElevenLabsEntityRedactionMode::enumeratedEntityType, "enumerated_entity_type"},
}}};

}  // namespace

std::string_view ElevenLabsEnums::rawValue(ElevenLabsCommitStrategy v) { return kCommit.raw(v); }
std::string_view ElevenLabsEnums::rawValue(ElevenLabsBatchTimestampGranularity v) { return kGranularity.raw(v); }
std::string_view ElevenLabsEnums::rawValue(ElevenLabsMultichannelOutputStyle v) { return kOutputStyle.raw(v); }
std::string_view ElevenLabsEnums::rawValue(ElevenLabsEntityRedactionMode v) { return kRedactionMode.raw(v); }

bool ElevenLabsBatchAdvancedOptions::isEmpty() const {
  return !tagAudioEvents && !timestampsGranularity && !temperature && !seed && !diarize && !numSpeakers &&
         !diarizationThreshold && !useMultiChannel && !multichannelOutputStyle &&
         OptionValues::isAbsentOrEmpty(entityDetection) && OptionValues::isAbsentOrEmpty(entityRedaction) &&
         !entityRedactionMode && !useSpeakerLibrary && !detectSpeakerRoles;
}

bool ElevenLabsBatchAdvancedOptions::operator==(const ElevenLabsBatchAdvancedOptions& o) const {
  return tagAudioEvents == o.tagAudioEvents && timestampsGranularity == o.timestampsGranularity &&
         temperature == o.temperature && seed == o.seed && diarize == o.diarize && numSpeakers == o.numSpeakers &&
         diarizationThreshold == o.diarizationThreshold && useMultiChannel == o.useMultiChannel &&
         multichannelOutputStyle == o.multichannelOutputStyle &&
         OptionValues::sameTexts(entityDetection, o.entityDetection) &&
         OptionValues::sameTexts(entityRedaction, o.entityRedaction) && entityRedactionMode == o.entityRedactionMode &&
         useSpeakerLibrary == o.useSpeakerLibrary && detectSpeakerRoles == o.detectSpeakerRoles;
}

bool ElevenLabsAdvancedOptions::isEmpty() const {
  return OptionValues::isAbsentOrEmpty(keyterms) && OptionValues::isAbsentOrEmpty(previousText) &&
         !seedPreviousTextOnNewSession && !commitStrategy && !vadSilenceThresholdSecs && !vadThreshold &&
         !minSpeechDurationMs && !minSilenceDurationMs && !includeTimestamps && !includeLanguageDetection &&
         !noVerbatim && !filterBackgroundAudio && !enableLogging && (!batch || batch->isEmpty());
}

bool ElevenLabsAdvancedOptions::operator==(const ElevenLabsAdvancedOptions& o) const {
  return OptionValues::sameTexts(keyterms, o.keyterms) && OptionValues::sameText(previousText, o.previousText) &&
         seedPreviousTextOnNewSession == o.seedPreviousTextOnNewSession && commitStrategy == o.commitStrategy &&
         vadSilenceThresholdSecs == o.vadSilenceThresholdSecs && vadThreshold == o.vadThreshold &&
         minSpeechDurationMs == o.minSpeechDurationMs && minSilenceDurationMs == o.minSilenceDurationMs &&
         includeTimestamps == o.includeTimestamps && includeLanguageDetection == o.includeLanguageDetection &&
         noVerbatim == o.noVerbatim && filterBackgroundAudio == o.filterBackgroundAudio &&
         enableLogging == o.enableLogging && batch == o.batch;
}

void to_json(nlohmann::json& j, const ElevenLabsBatchAdvancedOptions& o) {
  j = nlohmann::json::object();
  putOptional(j, "tag_audio_events", o.tagAudioEvents);
  putOptionalRawValue(j, "timestamps_granularity", o.timestampsGranularity, kGranularity);
  putOptional(j, "temperature", o.temperature);
  putOptional(j, "seed", o.seed);
  putOptional(j, "diarize", o.diarize);
  putOptional(j, "num_speakers", o.numSpeakers);
  putOptional(j, "diarization_threshold", o.diarizationThreshold);
  putOptional(j, "use_multi_channel", o.useMultiChannel);
  putOptionalRawValue(j, "multichannel_output_style", o.multichannelOutputStyle, kOutputStyle);
  putOptional(j, "entity_detection", o.entityDetection);
  putOptional(j, "entity_redaction", o.entityRedaction);
  putOptionalRawValue(j, "entity_redaction_mode", o.entityRedactionMode, kRedactionMode);
  putOptional(j, "use_speaker_library", o.useSpeakerLibrary);
  putOptional(j, "detect_speaker_roles", o.detectSpeakerRoles);
}

void from_json(const nlohmann::json& j, ElevenLabsBatchAdvancedOptions& o) {
  o.tagAudioEvents = optionalField<bool>(j, "tag_audio_events");
  o.timestampsGranularity = optionalRawValue(j, "timestamps_granularity", kGranularity);
  o.temperature = optionalField<double>(j, "temperature");
  o.seed = optionalField<int64_t>(j, "seed");
  o.diarize = optionalField<bool>(j, "diarize");
  o.numSpeakers = optionalField<int64_t>(j, "num_speakers");
  o.diarizationThreshold = optionalField<double>(j, "diarization_threshold");
  o.useMultiChannel = optionalField<bool>(j, "use_multi_channel");
  o.multichannelOutputStyle = optionalRawValue(j, "multichannel_output_style", kOutputStyle);
  o.entityDetection = optionalField<std::vector<std::string>>(j, "entity_detection");
  o.entityRedaction = optionalField<std::vector<std::string>>(j, "entity_redaction");
  o.entityRedactionMode = optionalRawValue(j, "entity_redaction_mode", kRedactionMode);
  o.useSpeakerLibrary = optionalField<bool>(j, "use_speaker_library");
  o.detectSpeakerRoles = optionalField<bool>(j, "detect_speaker_roles");
}

void to_json(nlohmann::json& j, const ElevenLabsAdvancedOptions& o) {
  j = nlohmann::json::object();
  putOptional(j, "keyterms", o.keyterms);
  putOptional(j, "previous_text", o.previousText);
  putOptional(j, "seed_previous_text_on_new_session", o.seedPreviousTextOnNewSession);
  putOptionalRawValue(j, "commit_strategy", o.commitStrategy, kCommit);
  putOptional(j, "vad_silence_threshold_secs", o.vadSilenceThresholdSecs);
  putOptional(j, "vad_threshold", o.vadThreshold);
  putOptional(j, "min_speech_duration_ms", o.minSpeechDurationMs);
  putOptional(j, "min_silence_duration_ms", o.minSilenceDurationMs);
  putOptional(j, "include_timestamps", o.includeTimestamps);
  putOptional(j, "include_language_detection", o.includeLanguageDetection);
  putOptional(j, "no_verbatim", o.noVerbatim);
  putOptional(j, "filter_background_audio", o.filterBackgroundAudio);
  putOptional(j, "enable_logging", o.enableLogging);
  putOptional(j, "batch", o.batch);
}

void from_json(const nlohmann::json& j, ElevenLabsAdvancedOptions& o) {
  o.keyterms = optionalField<std::vector<std::string>>(j, "keyterms");
  o.previousText = optionalField<std::string>(j, "previous_text");
  o.seedPreviousTextOnNewSession = optionalField<bool>(j, "seed_previous_text_on_new_session");
  o.commitStrategy = optionalRawValue(j, "commit_strategy", kCommit);
  o.vadSilenceThresholdSecs = optionalField<double>(j, "vad_silence_threshold_secs");
  o.vadThreshold = optionalField<double>(j, "vad_threshold");
  o.minSpeechDurationMs = optionalField<int64_t>(j, "min_speech_duration_ms");
  o.minSilenceDurationMs = optionalField<int64_t>(j, "min_silence_duration_ms");
  o.includeTimestamps = optionalField<bool>(j, "include_timestamps");
  o.includeLanguageDetection = optionalField<bool>(j, "include_language_detection");
  o.noVerbatim = optionalField<bool>(j, "no_verbatim");
  o.filterBackgroundAudio = optionalField<bool>(j, "filter_background_audio");
  o.enableLogging = optionalField<bool>(j, "enable_logging");
  o.batch = optionalField<ElevenLabsBatchAdvancedOptions>(j, "batch");
}

}  // namespace parlix
