// Derived values, copy-builders, equality and JSON of SessionRecord.
#include "Shared/Records/SessionRecord.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/CorrectionExtractor.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using record_equality::fieldEquals;

bool isNonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

std::optional<std::string> lookup(const std::optional<SessionRecord::TextMap>& map, std::string_view key) {
  if (!map) return std::nullopt;
  const auto it = map->find(std::string(key));
  if (it == map->end()) return std::nullopt;
  return it->second;
}

// Errors that name a cause a retry cannot fix.
constexpr std::array<std::string_view, 17> kUnrecoverableMarkers = {
    "权限", "permission", "授权", "配额", "quota", "api key", "auth", "鉴权", "认证", "模型",
    "model not found", "引擎不可用", "engine unavailable", "音频格式", "invalid audio format", "参数错误",
    "invalid parameter"};

// The whole text is one floating-point number: optional sign, decimal or 0x-hexadecimal
// notation, or the words for infinity and not-a-number. No surrounding blanks.
std::optional<double> parseWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  auto format = std::chars_format::general;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    format = std::chars_format::hex;
    text.remove_prefix(2);
    if (text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

bool isLetterOrHyphenTag(std::string_view tag) {
  const auto characters = UnicodeText::characters(tag);
  if (characters.empty() || characters.size() > 16) return false;
  for (std::string_view c : characters) {
    if (c != "-" && !UnicodeText::isLetter(c)) return false;
  }
  return true;
}

std::string_view stripCodeFence(std::string_view text) {
  text = UnicodeText::trimmingWhitespaceAndNewlines(text);
  if (!text.starts_with("```")) return text;
  text.remove_prefix(3);
  if (const auto lineFeed = text.find('\n'); lineFeed != std::string_view::npos) {
    if (isLetterOrHyphenTag(UnicodeText::trimmingWhitespaceAndNewlines(text.substr(0, lineFeed)))) {
      text.remove_prefix(lineFeed + 1);
    }
  }
  text = UnicodeText::trimmingWhitespaceAndNewlines(text);
  if (text.ends_with("```")) text.remove_suffix(3);
  return UnicodeText::trimmingWhitespaceAndNewlines(text);
}

// A text memory may learn from: not blank, and not a broken model envelope.
bool isUsable(std::string_view text) {
  return !UnicodeText::trimmingWhitespaceAndNewlines(text).empty() && !SessionRecord::isMalformedAITextEnvelope(text);
}

template <class T>
std::optional<T> lenientSubRecord(const nlohmann::json& j, const char* key, const Uuid& id) {
  try {
    return optionalField<T>(j, key);
  } catch (const UnknownRawValueError& e) {
    if (AppLogger::sample(std::string("session_record.dropped.") + key, 20)) {
      AppLogger::storage().warning(
          fmt::format("[SessionRecord] dropped {} of session {}: {}", key, id.uuidString(), e.what()));
    }
    return std::nullopt;
  }
}

}  // namespace

std::optional<double> SessionRecord::duration() const {
  if (!f_.endTime) return std::nullopt;
  return std::chrono::duration<double>(*f_.endTime - f_.startTime).count();
}

std::optional<std::string> SessionRecord::targetApp() const { return lookup(f_.context, "targetApp"); }
std::optional<std::string> SessionRecord::selectedText() const { return lookup(f_.context, "selectedText"); }

bool SessionRecord::isSuccessful() const {
  return f_.injectionStatus == InjectionStatus::succeeded && isNonEmpty(f_.transcription);
}

bool SessionRecord::needsRecovery() const {
  return f_.injectionStatus == InjectionStatus::failed && isNonEmpty(f_.transcription);
}

bool SessionRecord::hasUnacknowledgedInjectionFailure() const {
  if (!needsRecovery()) return false;
  const auto recorded = lookup(f_.metadata, kInjectionFailureResolutionKey);
  return !recorded || *recorded != "copied:" + std::to_string(f_.retryCount);
}

bool SessionRecord::isRecoverableFailure() const {
  if (!needsRecovery()) return false;
  if (!isNonEmpty(f_.error)) return true;
  const std::string lowered = UnicodeText::lowercased(*f_.error);
  for (std::string_view marker : kUnrecoverableMarkers) {
    if (lowered.find(marker) != std::string::npos) return false;
  }
  return true;
}

std::optional<double> SessionRecord::aiEnhancementTotalDurationMs() const {
  if (const auto text = lookup(f_.metadata, kAIEnhancementTotalMsKey)) {
    const auto value = parseWholeNumber(*text);
    if (value && std::isfinite(*value) && *value >= 0) return *value;
  }
  return f_.aiEnhancementDurationMs;
}

SessionRecord SessionRecord::listProjection() const {
  SessionRecord copy = *this;
  copy.f_.memoryActivation.reset();
  if (f_.replaySnapshot) {
    copy.f_.replaySnapshot = SessionReplaySnapshot{f_.replaySnapshot->schemaVersion,
                                                   f_.replaySnapshot->contractVersion, f_.replaySnapshot->asr,
                                                   std::nullopt, std::nullopt};
  }
  if (f_.devContext) {
    const DevContextRecord& full = *f_.devContext;
    DevContextRecord light;
    light.asrLanguage = full.asrLanguage;
    light.asrHotwords = full.asrHotwords;
    light.aiContextAppName = full.aiContextAppName;
    light.aiContextAppBundle = full.aiContextAppBundle;
    light.containsSensitiveContext = full.containsSensitiveContext;
    light.privacyNotice = full.privacyNotice;
    light.appBundleId = full.appBundleId;
    light.appName = full.appName;
    light.meetingAXCaptionBlocks = full.meetingAXCaptionBlocks;
    copy.f_.devContext = std::move(light);
  }
  return copy;
}

std::optional<std::string> SessionRecord::finalUserText() const {
  const auto& observation = f_.postInjectionObservation;
  if (!observation || observation->mode != PostInjectionObservation::Mode::fragment ||
      observation->status != PostInjectionObservation::Status::edited || !observation->observedText) {
    return std::nullopt;
  }
  if (!f_.transcription || observation->expectedText.empty()) return std::nullopt;
  const std::string expected = PostInjectionObservation::normalizedTextForPostInjectionDiff(observation->expectedText);
  std::string observed = PostInjectionObservation::normalizedTextForPostInjectionDiff(*observation->observedText);
  if (UnicodeText::trimmingWhitespaceAndNewlines(observed).empty()) observed.clear();
  const std::string transcription = PostInjectionObservation::normalizedTextForPostInjectionDiff(*f_.transcription);
  if (!UnicodeText::canonicallyEqual(expected, transcription)) return std::nullopt;
  if (UnicodeText::canonicallyEqual(expected, observed)) return std::nullopt;
  if (observed.empty()) return std::string();
  const auto runs =
      PostInjectionObservation::substantiveDiffRuns(expected, observed, observation->targetBundleIdentifier);
  if (!runs) return std::nullopt;
  if (!CorrectionExtractor::isLearnableEdit(*runs, 1, 40, 8, 4)) return std::nullopt;
  return observed;
}

std::optional<LearningTextSelection> SessionRecord::preferredLearningTextSelection() const {
  using Source = LearningTextProvenance::Source;
  const bool aiRecorded =
      (f_.enhancedTranscription && isUsable(*f_.enhancedTranscription)) ||
      (f_.aiModel && !UnicodeText::trimmingWhitespaceAndNewlines(*f_.aiModel).empty());
  auto selection = [&](std::string_view text, Source source) {
    return LearningTextSelection{std::string(text), {source, aiRecorded}};
  };
  if (const auto edited = finalUserText()) {
    if (edited->empty()) return selection("", Source::postInjectionEdit);
    if (isUsable(*edited)) {
      return selection(UnicodeText::trimmingWhitespaceAndNewlines(*edited), Source::postInjectionEdit);
    }
  }
  const std::array<std::pair<const std::optional<std::string>*, Source>, 3> candidates = {{
      {&f_.transcription, Source::transcription},
      {&f_.enhancedTranscription, Source::enhancedTranscription},
      {&f_.rawTranscription, Source::rawTranscription},
  }};
  for (const auto& [text, source] : candidates) {
    if (*text && isUsable(**text)) return selection(UnicodeText::trimmingWhitespaceAndNewlines(**text), source);
  }
  return std::nullopt;
}

std::optional<std::string> SessionRecord::preferredLearningText() const {
  auto selection = preferredLearningTextSelection();
  if (!selection) return std::nullopt;
  return std::move(selection->text);
}

std::optional<std::string> SessionRecord::safeAIText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool SessionRecord::isMalformedAITextEnvelope(std::string_view text) {
  const std::string_view stripped = stripCodeFence(text);
  if (!stripped.starts_with("{")) return false;
  if (UnicodeText::prefix(stripped, 100).find("\"text\"") == std::string_view::npos) return false;
  if (!UnicodeText::isValidUtf8(stripped)) return true;
  const auto parsed = nlohmann::json::parse(stripped, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return true;
  const auto member = parsed.find("text");
  return member == parsed.end() || !member->is_string();
}

SessionRecord SessionRecord::withUpdatedStatus(InjectionStatus injectionStatus,
                                               std::optional<std::string> injectionStrategy,
                                               std::optional<std::string> error, std::optional<int64_t> retryCount,
                                               std::optional<TextMap> metadata) const {
  SessionRecord copy = *this;
  copy.f_.injectionStatus = injectionStatus;
  if (injectionStrategy) copy.f_.injectionStrategy = std::move(injectionStrategy);
  if (error) copy.f_.error = std::move(error);
  if (retryCount) copy.f_.retryCount = *retryCount;
  if (metadata) copy.f_.metadata = std::move(metadata);
  return copy;
}

SessionRecord SessionRecord::acknowledgingInjectionFailureCopy() const {
  SessionRecord copy = *this;
  if (!hasUnacknowledgedInjectionFailure()) return copy;
  auto& metadata = copy.f_.metadata ? *copy.f_.metadata : copy.f_.metadata.emplace();
  metadata[std::string(kInjectionFailureResolutionKey)] = "copied:" + std::to_string(f_.retryCount);
  return copy;
}

SessionRecord SessionRecord::withEndTime(Date endTime) const {
  SessionRecord copy = *this;
  copy.f_.endTime = endTime;
  return copy;
}

SessionRecord SessionRecord::withAudioFilePath(std::optional<std::string> audioFilePath) const {
  SessionRecord copy = *this;
  copy.f_.audioFilePath = std::move(audioFilePath);
  return copy;
}

SessionRecord SessionRecord::withEnhancedTranscription(std::optional<std::string> text,
                                                       std::optional<std::string> provider,
                                                       std::optional<std::string> model,
                                                       std::optional<double> durationMs) const {
  SessionRecord copy = *this;
  copy.f_.enhancedTranscription = std::move(text);
  if (provider) copy.f_.aiProvider = std::move(provider);
  if (model) copy.f_.aiModel = std::move(model);
  if (durationMs) copy.f_.aiEnhancementDurationMs = durationMs;
  return copy;
}

SessionRecord SessionRecord::withPostInjectionObservation(std::optional<PostInjectionObservation> observation) const {
  SessionRecord copy = *this;
  copy.f_.postInjectionObservation = std::move(observation);
  return copy;
}

SessionRecord SessionRecord::withMeetingMetadata(std::optional<MeetingRecordMetadata> metadata) const {
  SessionRecord copy = *this;
  copy.f_.meetingMetadata = std::move(metadata);
  return copy;
}

SessionRecord SessionRecord::withMeetingUtterances(std::optional<std::vector<MeetingUtterance>> utterances) const {
  SessionRecord copy = *this;
  copy.f_.meetingUtterances = std::move(utterances);
  return copy;
}

SessionRecord SessionRecord::withDevContext(std::optional<DevContextRecord> devContext) const {
  SessionRecord copy = *this;
  copy.f_.devContext = std::move(devContext);
  return copy;
}

SessionRecord SessionRecord::withReplaySnapshot(std::optional<SessionReplaySnapshot> replaySnapshot) const {
  SessionRecord copy = *this;
  copy.f_.replaySnapshot = std::move(replaySnapshot);
  return copy;
}

bool SessionRecord::operator==(const SessionRecord& other) const {
  const Fields& a = f_;
  const Fields& b = other.f_;
  return a.id == b.id && fieldEquals(a.streamId, b.streamId) && a.startTime == b.startTime && a.endTime == b.endTime &&
         fieldEquals(a.audioFilePath, b.audioFilePath) && fieldEquals(a.transcription, b.transcription) &&
         fieldEquals(a.rawTranscription, b.rawTranscription) &&
         fieldEquals(a.enhancedTranscription, b.enhancedTranscription) &&
         fieldEquals(a.engineTranscriptions, b.engineTranscriptions) &&
         a.recordingStoppedAtEpoch == b.recordingStoppedAtEpoch && fieldEquals(a.engineResults, b.engineResults) &&
         fieldEquals(a.aiProvider, b.aiProvider) && fieldEquals(a.aiModel, b.aiModel) &&
         fieldEquals(a.aiPrimaryProvider, b.aiPrimaryProvider) && fieldEquals(a.aiPrimaryModel, b.aiPrimaryModel) &&
         fieldEquals(a.aiFallbackTier, b.aiFallbackTier) && a.confidence == b.confidence &&
         a.injectionStatus == b.injectionStatus && fieldEquals(a.injectionStrategy, b.injectionStrategy) &&
         fieldEquals(a.error, b.error) && fieldEquals(a.context, b.context) && fieldEquals(a.projectTag, b.projectTag) &&
         fieldEquals(a.vibeSessionTitle, b.vibeSessionTitle) && fieldEquals(a.vibeSessionId, b.vibeSessionId) &&
         fieldEquals(a.entityKey, b.entityKey) && fieldEquals(a.entityDisplayName, b.entityDisplayName) &&
         fieldEquals(a.threadKey, b.threadKey) && a.retryCount == b.retryCount &&
         a.aiEnhancementDurationMs == b.aiEnhancementDurationMs && a.asrStopToFinalMs == b.asrStopToFinalMs &&
         fieldEquals(a.metadata, b.metadata) && fieldEquals(a.postInjectionObservation, b.postInjectionObservation) &&
         fieldEquals(a.meetingMetadata, b.meetingMetadata) && fieldEquals(a.meetingUtterances, b.meetingUtterances) &&
         fieldEquals(a.memoryActivation, b.memoryActivation) && fieldEquals(a.devContext, b.devContext) &&
         fieldEquals(a.replaySnapshot, b.replaySnapshot) && fieldEquals(a.profileUsageSnapshot, b.profileUsageSnapshot);
}

void to_json(nlohmann::json& j, const SessionRecord& record) {
  const SessionRecord::Fields& f = record.fields();
  j = {{"id", f.id},
       {"streamId", f.streamId},
       {"startTime", dateToJson(f.startTime)},
       {"injectionStatus", kInjectionStatusTable.raw(f.injectionStatus)},
       {"retryCount", f.retryCount}};
  putOptionalDate(j, "endTime", f.endTime);
  putOptional(j, "audioFilePath", f.audioFilePath);
  putOptional(j, "transcription", f.transcription);
  putOptional(j, "rawTranscription", f.rawTranscription);
  putOptional(j, "enhancedTranscription", f.enhancedTranscription);
  putOptional(j, "engineTranscriptions", f.engineTranscriptions);
  putFiniteOptional(j, "recordingStoppedAtEpoch", f.recordingStoppedAtEpoch);
  putOptional(j, "engineResults", f.engineResults);
  putOptional(j, "aiProvider", f.aiProvider);
  putOptional(j, "aiModel", f.aiModel);
  putOptional(j, "aiPrimaryProvider", f.aiPrimaryProvider);
  putOptional(j, "aiPrimaryModel", f.aiPrimaryModel);
  putOptional(j, "aiFallbackTier", f.aiFallbackTier);
  putFiniteOptional(j, "confidence", f.confidence);
  putOptional(j, "injectionStrategy", f.injectionStrategy);
  putOptional(j, "error", f.error);
  putOptional(j, "context", f.context);
  putOptional(j, "projectTag", f.projectTag);
  putOptional(j, "vibeSessionTitle", f.vibeSessionTitle);
  putOptional(j, "vibeSessionId", f.vibeSessionId);
  putOptional(j, "entityKey", f.entityKey);
  putOptional(j, "entityDisplayName", f.entityDisplayName);
  putOptional(j, "threadKey", f.threadKey);
  putFiniteOptional(j, "aiEnhancementDurationMs", f.aiEnhancementDurationMs);
  putOptional(j, "asrStopToFinalMs", f.asrStopToFinalMs);
  putOptional(j, "metadata", f.metadata);
  putOptional(j, "postInjectionObservation", f.postInjectionObservation);
  putOptional(j, "meetingMetadata", f.meetingMetadata);
  putOptional(j, "meetingUtterances", f.meetingUtterances);
  putOptional(j, "memoryActivation", f.memoryActivation);
  putOptional(j, "devContext", f.devContext);
  putOptional(j, "replaySnapshot", f.replaySnapshot);
  putOptional(j, "profileUsageSnapshot", f.profileUsageSnapshot);
  // Required numbers inside sub-records (an engine's completion time, a sample rate)
  // have no absent form.
  replaceNonFiniteNumbers(j);
}

}  // namespace parlix

namespace nlohmann {

parlix::SessionRecord adl_serializer<parlix::SessionRecord>::from_json(const json& j) {
  using namespace parlix;
  SessionRecord::Fields f;
  f.id = requiredField<Uuid>(j, "id");
  f.streamId = requiredField<std::string>(j, "streamId");
  f.startTime = requiredDate(j, "startTime");
  f.endTime = optionalDate(j, "endTime");
  f.audioFilePath = optionalField<std::string>(j, "audioFilePath");
  f.transcription = optionalField<std::string>(j, "transcription");
  f.rawTranscription = optionalField<std::string>(j, "rawTranscription");
  f.enhancedTranscription = optionalField<std::string>(j, "enhancedTranscription");
  f.engineTranscriptions = optionalField<SessionRecord::TextMap>(j, "engineTranscriptions");
  f.recordingStoppedAtEpoch = optionalField<double>(j, "recordingStoppedAtEpoch");
  f.engineResults = optionalField<std::vector<EngineResultRecord>>(j, "engineResults");
  f.aiProvider = optionalField<std::string>(j, "aiProvider");
  f.aiModel = optionalField<std::string>(j, "aiModel");
  f.aiPrimaryProvider = optionalField<std::string>(j, "aiPrimaryProvider");
  f.aiPrimaryModel = optionalField<std::string>(j, "aiPrimaryModel");
  f.aiFallbackTier = optionalField<std::string>(j, "aiFallbackTier");
  f.confidence = optionalField<double>(j, "confidence");
  f.injectionStatus = requiredRawValue(j, "injectionStatus", kInjectionStatusTable);
  f.injectionStrategy = optionalField<std::string>(j, "injectionStrategy");
  f.error = optionalField<std::string>(j, "error");
  f.context = optionalField<SessionRecord::TextMap>(j, "context");
  f.projectTag = optionalField<std::string>(j, "projectTag");
  f.vibeSessionTitle = optionalField<std::string>(j, "vibeSessionTitle");
  f.vibeSessionId = optionalField<std::string>(j, "vibeSessionId");
  f.entityKey = optionalField<std::string>(j, "entityKey");
  f.entityDisplayName = optionalField<std::string>(j, "entityDisplayName");
  f.threadKey = optionalField<std::string>(j, "threadKey");
  f.retryCount = requiredField<int64_t>(j, "retryCount");
  f.aiEnhancementDurationMs = optionalField<double>(j, "aiEnhancementDurationMs");
  f.asrStopToFinalMs = optionalField<int64_t>(j, "asrStopToFinalMs");
  f.metadata = optionalField<SessionRecord::TextMap>(j, "metadata");
  f.postInjectionObservation = lenientSubRecord<PostInjectionObservation>(j, "postInjectionObservation", f.id);
  f.meetingMetadata = optionalField<MeetingRecordMetadata>(j, "meetingMetadata");
  f.meetingUtterances = optionalField<std::vector<MeetingUtterance>>(j, "meetingUtterances");
  f.memoryActivation = lenientSubRecord<MemoryActivationSnapshot>(j, "memoryActivation", f.id);
  f.devContext = lenientSubRecord<DevContextRecord>(j, "devContext", f.id);
  f.replaySnapshot = lenientSubRecord<SessionReplaySnapshot>(j, "replaySnapshot", f.id);
  f.profileUsageSnapshot = lenientSubRecord<SessionProfileUsageSnapshot>(j, "profileUsageSnapshot", f.id);
  return SessionRecord(std::move(f));
}

}  // namespace nlohmann
