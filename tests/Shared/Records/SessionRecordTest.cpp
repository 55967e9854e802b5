// Session record: predicates, derived values, copy-builders, list projection and JSON.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "RecordFixtures.h"
#include "Shared/Records/SessionRecord.h"

namespace parlix {
namespace {

using Status = SessionRecord::InjectionStatus;
using test::json;
using test::record;

SessionRecord failedRecord(std::optional<std::string> error, int64_t retryCount = 0) {
  auto f = test::minimalFields();
  f.transcription = "text to deliver";
  f.injectionStatus = Status::failed;
  f.error = std::move(error);
  f.retryCount = retryCount;
  return SessionRecord(std::move(f));
}

TEST(SessionRecordTest, StatusPredicatesLookOnlyAtStatusAndText) {
  const struct {
    const char* name;
    std::optional<std::string> transcription;
    Status status;
    bool successful, needsRecovery;
  } kCases[] = {
      {"succeeded, empty", "", Status::succeeded, false, false},
      {"succeeded, absent", std::nullopt, Status::succeeded, false, false},
      {"succeeded, one blank", " ", Status::succeeded, true, false},
      {"failed, absent", std::nullopt, Status::failed, false, false},
      {"failed, text", "x", Status::failed, false, true},
      {"cancelled, text", "x", Status::cancelled, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = record(c.transcription, c.status);
    EXPECT_EQ(r.isSuccessful(), c.successful);
    EXPECT_EQ(r.needsRecovery(), c.needsRecovery);
    EXPECT_EQ(r.isRecoverableFailure(), c.needsRecovery);  // no error text
    EXPECT_EQ(r.hasUnacknowledgedInjectionFailure(), c.needsRecovery);
  }
}

TEST(SessionRecordTest, ErrorMarkersMakeAFailureUnrecoverable) {
  const struct {
    std::optional<std::string> error;
    bool recoverable;
  } kCases[] = {
      {std::nullopt, true},
      {"", true},
      {"Permission denied", false},
      {"APIKey invalid", true},  // "api key" needs its blank
      {"API Key invalid", false},
      {"unknown author", false},  // contains "auth"
      {"网络超时", true},
      {"模型加载失败", false},
      {"Invalid Audio Format: 8 kHz", false},
      {"socket closed", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error.value_or("<absent>"));
    EXPECT_EQ(failedRecord(c.error).isRecoverableFailure(), c.recoverable);
  }
}

TEST(SessionRecordTest, AcknowledgementHoldsForOneRetryCount) {
  const auto failed = failedRecord(std::nullopt, 2);
  EXPECT_TRUE(failed.hasUnacknowledgedInjectionFailure());

  const auto acknowledged = failed.acknowledgingInjectionFailureCopy();
  EXPECT_EQ(acknowledged.metadata()->at("injection_failure_resolution"), "copied:2");
  EXPECT_FALSE(acknowledged.hasUnacknowledgedInjectionFailure());
  EXPECT_TRUE(acknowledged.needsRecovery());
  EXPECT_EQ(acknowledged.injectionStatus(), Status::failed);
  EXPECT_FALSE(failed.metadata());  // the receiver is unchanged

  const auto retried = acknowledged.withUpdatedStatus(Status::failed, std::nullopt, std::nullopt, 3, std::nullopt);
  EXPECT_TRUE(retried.hasUnacknowledgedInjectionFailure());
  EXPECT_EQ(retried.metadata(), acknowledged.metadata());

  const auto succeeded = record("ok");
  EXPECT_EQ(succeeded.acknowledgingInjectionFailureCopy(), succeeded);

  auto negative = failedRecord(std::nullopt, -1).acknowledgingInjectionFailureCopy();
  EXPECT_EQ(negative.metadata()->at("injection_failure_resolution"), "copied:-1");
}

TEST(SessionRecordTest, CopyBuildersKeepOrClearAsDocumented) {
  auto f = test::minimalFields();
  f.error = "old error";
  f.injectionStrategy = "paste";
  f.metadata = SessionRecord::TextMap{{"a", "1"}};
  f.enhancedTranscription = "rewrite";
  f.aiProvider = "openai";
  f.aiModel = "gpt";
  f.aiPrimaryProvider = "primary";
  f.aiEnhancementDurationMs = 12.5;
  f.audioFilePath = "audio/a.wav";
  const SessionRecord base(f);

  const auto status = base.withUpdatedStatus(Status::failed, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  auto expected = f;
  expected.injectionStatus = Status::failed;
  EXPECT_EQ(status, SessionRecord(expected));  // only the status changed; the error is kept

  const auto replacedMetadata =
      base.withUpdatedStatus(Status::succeeded, "typing", "new", 4, SessionRecord::TextMap{{"b", "2"}});
  EXPECT_EQ(replacedMetadata.metadata(), (SessionRecord::TextMap{{"b", "2"}}));  // replaced whole, not merged
  EXPECT_EQ(replacedMetadata.injectionStrategy(), "typing");
  EXPECT_EQ(replacedMetadata.retryCount(), 4);

  const auto cleared = base.withEnhancedTranscription(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(cleared.enhancedTranscription());
  EXPECT_EQ(cleared.aiProvider(), "openai");
  EXPECT_EQ(cleared.aiModel(), "gpt");
  EXPECT_EQ(cleared.aiEnhancementDurationMs(), 12.5);
  const auto replaced = base.withEnhancedTranscription("new", "anthropic", std::nullopt, 3.0);
  EXPECT_EQ(replaced.aiProvider(), "anthropic");
  EXPECT_EQ(replaced.aiModel(), "gpt");
  EXPECT_EQ(replaced.aiPrimaryProvider(), "primary");

  EXPECT_FALSE(base.withAudioFilePath(std::nullopt).audioFilePath());
  EXPECT_EQ(base.withEndTime(test::at("2025-03-01T08:31:00Z")).endTime(), test::at("2025-03-01T08:31:00Z"));

  auto withSubRecords = base.withMeetingMetadata(MeetingRecordMetadata{})
                            .withMeetingUtterances(std::vector<MeetingUtterance>{{.text = "hi"}})
                            .withDevContext(DevContextRecord{})
                            .withReplaySnapshot(SessionReplaySnapshot{})
                            .withPostInjectionObservation(PostInjectionObservation{});
  withSubRecords.setProfileUsageSnapshot(SessionProfileUsageSnapshot(SessionProfileUsageSnapshot::Status::missing, {}));
  EXPECT_TRUE(withSubRecords.meetingMetadata() && withSubRecords.meetingUtterances() && withSubRecords.devContext() &&
              withSubRecords.replaySnapshot() && withSubRecords.postInjectionObservation());
  // Builders carry the assignable fields over.
  EXPECT_TRUE(withSubRecords.withEndTime(test::at("2025-03-01T09:00:00Z")).profileUsageSnapshot());
  const auto stripped = withSubRecords.withMeetingMetadata(std::nullopt)
                            .withMeetingUtterances(std::nullopt)
                            .withDevContext(std::nullopt)
                            .withReplaySnapshot(std::nullopt)
                            .withPostInjectionObservation(std::nullopt);
  EXPECT_FALSE(stripped.meetingMetadata() || stripped.meetingUtterances() || stripped.devContext() ||
               stripped.replaySnapshot() || stripped.postInjectionObservation());
}

TEST(SessionRecordTest, TotalEnhancementDurationFallsBackUnlessTheMarkerIsAUsableNumber) {
  const struct {
    std::optional<std::string> marker;
    std::optional<double> expected;
  } kCases[] = {
      {"1250.5", 1250.5}, {"1e3", 1000.0}, {"0", 0.0},      {"0x10", 16.0}, {"+7", 7.0},
      {" 12", 40.0},      {"12 ms", 40.0}, {"12 ", 40.0},   {"-3", 40.0},   {"nan", 40.0},
      {"inf", 40.0},      {"", 40.0},      {"+-1", 40.0},   {std::nullopt, 40.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.marker.value_or("<absent>"));
    auto f = test::minimalFields();
    f.aiEnhancementDurationMs = 40.0;
    if (c.marker) f.metadata = SessionRecord::TextMap{{"ai_enhancement_total_ms", *c.marker}};
    EXPECT_EQ(SessionRecord(f).aiEnhancementTotalDurationMs(), c.expected);
  }
  EXPECT_EQ(record("x").aiEnhancementTotalDurationMs(), std::nullopt);
}

TEST(SessionRecordTest, DerivedContextAndTimes) {
  auto f = test::minimalFields();
  EXPECT_FALSE(SessionRecord(f).duration());
  EXPECT_FALSE(SessionRecord(f).hasAudioFile());
  EXPECT_FALSE(SessionRecord(f).targetApp());
  f.endTime = f.startTime + std::chrono::milliseconds(1500);
  f.audioFilePath = "";
  f.context = SessionRecord::TextMap{{"selectedText", "sel"}};
  const SessionRecord r(f);
  EXPECT_DOUBLE_EQ(*r.duration(), 1.5);
  EXPECT_TRUE(r.hasAudioFile());
  EXPECT_FALSE(r.targetApp());
  EXPECT_EQ(r.selectedText(), "sel");
  f.endTime = f.startTime - std::chrono::seconds(2);
  EXPECT_DOUBLE_EQ(*SessionRecord(f).duration(), -2.0);
}

TEST(SessionRecordTest, ListProjectionDropsTheHeavyDiagnostics) {
  auto f = test::minimalFields();
  f.memoryActivation = MemoryActivationSnapshot{{}, {}, test::at("2025-03-01T08:30:00Z")};
  const SessionRecord plain(f);
  auto expected = f;
  expected.memoryActivation.reset();
  EXPECT_EQ(plain.listProjection(), SessionRecord(expected));

  DevContextRecord dev;
  dev.asrLanguage = "zh";
  dev.asrHotwords = std::vector<std::string>{"Parlix"};
  dev.aiContextAppName = "Mail";
  dev.containsSensitiveContext = true;
  dev.privacyNotice = std::string(DevContextRecord::localSensitiveNotice);
  dev.appName = "Mail";
  dev.meetingAXCaptionBlocks = std::vector<MeetingAXCaptionBlockRecord>{};
  DevContextRecord heavy = dev;
  heavy.aiUserPrompt = "prompt";
  heavy.aiContextClipboard = "clip";
  heavy.appPid = 42;
  heavy.caretFrame = "{0,0}";
  heavy.appendDiagnosticEvent(SessionDiagnosticEventRecord::make("a.b", f.startTime, "m", std::nullopt));
  f.devContext = heavy;
  f.replaySnapshot = SessionReplaySnapshot{3, 2, ASRReplayInput{.originalEngine = "soniox"}, std::nullopt,
                                           std::vector<AIReplayCorrection>{}};
  f.engineResults = std::vector<EngineResultRecord>{{"soniox", "t", 1.0, true}};
  const auto projected = SessionRecord(f).listProjection();
  EXPECT_EQ(projected.devContext(), dev);
  EXPECT_EQ(projected.replaySnapshot(),
            (SessionReplaySnapshot{3, 2, ASRReplayInput{.originalEngine = "soniox"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(projected.engineResults(), f.engineResults);
}

TEST(SessionRecordTest, DetectsMalformedModelEnvelopes) {
  const std::string longPrefix = "{\"note\":\"" + std::string(120, 'x') + "\",\"text\":1}";
  const struct {
    const char* name;
    std::string text;
    bool malformed;
  } kCases[] = {
      {"object with a text string", R"({"text":"hello"})", false},
      {"fenced with a json tag", "```json\n{\"text\":\"hello\"}\n```", false},
      {"text is a number", R"({"text":1})", true},
      {"cut off", R"({"text":"hello")", true},
      {"fenced and cut off", "```\n{\"text\":\"hello\"\n```", true},
      {"word first", R"(Sure: {"text":1})", false},
      {"no quoted text in the first 100 characters", longPrefix, false},
      {"empty", "", false},
      {"quoted word but no text member", R"({"title":"text"})", true},
      {"array", R"({"text": ["a"]})", true},
      {"tag longer than 16 letters stays", "```abcdefghijklmnopq\n{\"text\":1}```", false},
      {"hyphenated tag", "```json-5\n{\"text\":1}\n```", false},
      {"hyphenated letter tag", "```json-lines\n{\"text\":1}\n```", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionRecord::isMalformedAITextEnvelope(c.text), c.malformed);
  }
}

TEST(SessionRecordTest, EncodesOnlyTheRequiredKeysOfAMinimalRecord) {
  const json j = record(std::nullopt, Status::notAttempted);
  EXPECT_EQ(j, json::parse(R"({"id":"6F1C2B3A-4D5E-4F60-8172-839405A6B7C8","streamId":"stream-1",
      "startTime":"2025-03-01T08:30:00Z","injectionStatus":"notAttempted","retryCount":0})"));
  EXPECT_EQ(j.get<SessionRecord>(), record(std::nullopt, Status::notAttempted));
}

TEST(SessionRecordTest, DecodingIsStrictAboutRequiredKeysTypesAndRawValues) {
  const json base = record("x");
  const struct {
    const char* name;
    const char* key;
    json value;  // null: remove the key
  } kCases[] = {
      {"no retryCount", "retryCount", nullptr},
      {"no id", "id", nullptr},
      {"pending status", "injectionStatus", "pending"},
      {"capitalised status", "injectionStatus", "Failed"},
      {"id not a UUID", "id", "abc"},
      {"retryCount fractional", "retryCount", 1.5},
      {"retryCount as text", "retryCount", "1"},
      {"transcription a number", "transcription", 3},
      {"context with a number value", "context", {{"targetApp", 1}}},
      {"malformed devContext", "devContext", {{"appPid", "42"}}},
      {"devContext pid out of range", "devContext", {{"appPid", 3000000000LL}}},
      {"engine result with text winner", "engineResults", json::array({{{"engineKey", "a"}, {"text", "t"},
                                                                        {"completedAtEpoch", 1}, {"isWinner", "yes"}}})},
      {"meeting flag as text", "meetingMetadata", {{"minutes_was_chunked", "true"}}},
      {"utterance without text", "meetingUtterances", json::array({json::object()})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json j = base;
    if (c.value.is_null()) {
      j.erase(c.key);
    } else {
      j[c.key] = c.value;
    }
    EXPECT_THROW(j.get<SessionRecord>(), std::exception);
    EXPECT_THROW(CodableHelpers::decode<SessionRecord>(j.dump()), SharedError);
  }
}

TEST(SessionRecordTest, DecodingAcceptsNullOptionalsAndIgnoresUnknownOrMisspelledKeys) {
  json j = record("x");
  j["endTime"] = nullptr;
  j["futureField"] = {{"a", 1}};
  j["StreamId"] = "other";
  j["transcription.v2"] = "other";
  j["streamid"] = "other";
  const auto decoded = j.get<SessionRecord>();
  EXPECT_EQ(decoded, record("x"));
  EXPECT_EQ(decoded.streamId(), "stream-1");
}

TEST(SessionRecordTest, DropsADiagnosticSubRecordWithAnUnknownEnumValueButKeepsTheSession) {
  json j = record("kept");
  j["postInjectionObservation"] = {{"mode", "full"},         {"status", "rewrittenByAssistant"}, {"injectedText", "a"},
                                   {"expectedText", "a"},    {"diffRuns", json::array()}};
  j["profileUsageSnapshot"] = {{"aboutMe", {{"status", "provided"}}}, {"myStyle", {{"status", "provided"}, {"scenario", "spreadsheet"}}}};
  j["memoryActivation"] = {{"seeds", json::array({{{"entryId", "6F1C2B3A-4D5E-4F60-8172-839405A6B7C8"}, {"text", "t"},
                                                    {"channel", "telepathy"}}})},
                           {"activated", json::array()},
                           {"capturedAt", "2025-03-01T08:30:00Z"}};
  j["devContext"] = {{"appName", "Mail"}, {"memoryInjectionTraces", json::array({json::object()})}};
  j["replaySnapshot"] = {{"schemaVersion", 2}, {"contractVersion", 1},
                         {"asr", {{"capturedFrom", "replayed_later"}, {"originalEngine", "x"}, {"transport", "batch"},
                                  {"sampleRate", 16000}, {"aggregationStrategy", "speed"}, {"effectiveConfig", json::object()}}}};
  const auto decoded = j.get<SessionRecord>();
  EXPECT_EQ(decoded.transcription(), "kept");
  EXPECT_FALSE(decoded.postInjectionObservation());
  EXPECT_FALSE(decoded.profileUsageSnapshot());
  EXPECT_FALSE(decoded.memoryActivation());
  EXPECT_FALSE(decoded.replaySnapshot());
  EXPECT_TRUE(decoded.devContext());  // readable: kept

  // A damaged diagnostic sub-record (not a newer version's value) still fails the record.
  j["devContext"] = {{"appName", 7}};
  EXPECT_THROW(j.get<SessionRecord>(), SharedError);
}

TEST(SessionRecordTest, NumbersJsonCannotHoldNeverMakeTheRecordUnstorable) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  auto f = test::minimalFields();
  f.confidence = nan;
  f.recordingStoppedAtEpoch = inf;
  f.aiEnhancementDurationMs = -inf;
  f.engineResults = std::vector<EngineResultRecord>{{"soniox", "t", nan, true}};
  DevContextRecord dev;
  dev.aiTemperature = nan;
  f.devContext = dev;
  f.replaySnapshot = SessionReplaySnapshot{1, 1, ASRReplayInput{.originalEngine = "x", .sampleRate = inf}, {}, {}};
  const std::string text = CodableHelpers::encode(SessionRecord(f));
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  const auto decoded = CodableHelpers::decode<SessionRecord>(text);
  EXPECT_FALSE(decoded.confidence());
  EXPECT_FALSE(decoded.recordingStoppedAtEpoch());
  EXPECT_FALSE(decoded.aiEnhancementDurationMs());
  EXPECT_EQ(decoded.engineResults()->front().completedAtEpoch, 0.0);
  EXPECT_FALSE(decoded.devContext()->aiTemperature);
  EXPECT_EQ(decoded.replaySnapshot()->asr->sampleRate, 0.0);
}

TEST(SessionRecordTest, DatesFollowTheCodingScope) {
  auto f = test::minimalFields();
  f.startTime += std::chrono::milliseconds(250);
  const SessionRecord precise(f);
  {
    DateCodingScope scope(DateCoding::secondsSince1970);
    const json j = precise;
    EXPECT_DOUBLE_EQ(j["startTime"].get<double>(), 1740817800.25);
    EXPECT_EQ(j.get<SessionRecord>(), precise);
    DateCodingScope inner(DateCoding::secondsSince2001);
    EXPECT_DOUBLE_EQ(json(precise)["startTime"].get<double>(), 1740817800.25 - 978307200.0);
  }
  // ISO 8601 by default: whole seconds.
  const json iso = precise;
  EXPECT_EQ(iso["startTime"], "2025-03-01T08:30:00Z");
  EXPECT_EQ(iso.get<SessionRecord>().startTime(), test::at("2025-03-01T08:30:00Z"));
  EXPECT_THROW(json::parse(R"({"id":"6F1C2B3A-4D5E-4F60-8172-839405A6B7C8","streamId":"s",
      "startTime":1740817800,"injectionStatus":"failed","retryCount":0})").get<SessionRecord>(), SharedError);
}

TEST(SessionRecordTest, EqualityTreatsCanonicallyEquivalentTextsAsEqual) {
  auto a = test::minimalFields();
  a.transcription = "caf\u00e9";
  a.context = SessionRecord::TextMap{{"caf\u00e9", "\u00e9"}};
  auto b = a;
  b.transcription = "cafe\u0301";
  b.context = SessionRecord::TextMap{{"cafe\u0301", "e\u0301"}};
  EXPECT_EQ(SessionRecord(a), SessionRecord(b));
  b.transcription = "cafe";
  EXPECT_NE(SessionRecord(a), SessionRecord(b));
}

}  // namespace
}  // namespace parlix
