// Byte-exact stored forms of a fully populated session record and input-completion
// record, and the key vocabulary of the session record.
#include <gtest/gtest.h>

#include "RecordFixtures.h"
#include "Shared/Records/HistoryRecord.h"
#include "Shared/Records/InputCompletionRecord.h"
#include "Shared/Records/SessionRecord.h"
#include "Shared/Records/RecordFingerprint.h"
#include "Shared/Records/SessionReplaySnapshot.h"

namespace parlix {
namespace {

using test::at;
using test::json;

SessionRecord fullRecord() {
  SessionRecord::Fields f = test::minimalFields();
  f.endTime = at("2025-03-01T08:30:12Z");
  f.audioFilePath = "audio/6F1C2B3A.wav";
  f.transcription = "我用 Parlix 写代码";
  f.rawTranscription = "我用 parlex 写代码";
  f.enhancedTranscription = "我用 Parlix 写代码";
  f.engineTranscriptions = SessionRecord::TextMap{{"soniox", "我用 parlex 写代码"}};
  f.recordingStoppedAtEpoch = 1740817810.25;
  f.engineResults = std::vector<EngineResultRecord>{{"soniox", "我用 parlex 写代码", 1740817811.5, true}};
  f.aiProvider = "openai";
  f.aiModel = "gpt-4.1-mini";
  f.aiPrimaryProvider = "local";
  f.aiPrimaryModel = "qwen3-1.7b";
  f.aiFallbackTier = "cloud";
  f.confidence = 0.93;
  f.injectionStatus = SessionRecord::InjectionStatus::succeeded;
  f.injectionStrategy = "accessibility";
  f.error = "first attempt timed out";
  f.context = SessionRecord::TextMap{{"targetApp", "com.mitchellh.ghostty"}, {"selectedText", "old"}};
  f.projectTag = "parlix";
  f.vibeSessionTitle = "Refactor records";
  f.vibeSessionId = "codex-42";
  f.entityKey = "person:ada";
  f.entityDisplayName = "Ada";
  f.threadKey = "thread-7";
  f.retryCount = 1;
  f.aiEnhancementDurationMs = 812.5;
  f.asrStopToFinalMs = 240;
  f.metadata = SessionRecord::TextMap{{"ai_enhancement_total_ms", "1250.5"}};
  PostInjectionObservation o;
  o.mode = PostInjectionObservation::Mode::fragment;
  o.status = PostInjectionObservation::Status::edited;
  o.injectedText = "我用 Parlix 写代码";
  o.expectedText = "我用 Parlix 写代码";
  o.observedText = "我用 Parlix 写代码！";
  o.diffRuns = {{DiffRun::Kind::equal, "我用 Parlix 写代码"}, {DiffRun::Kind::insert, "！"}};
  o.observedAtEpoch = 1740817815.0;
  o.elapsedMs = 3000;
  o.targetBundleIdentifier = "com.mitchellh.ghostty";
  o.entityKey = "person:ada";
  f.postInjectionObservation = o;
  f.meetingMetadata = MeetingRecordMetadata{.meetingApp = "zoom",
                                            .startTime = at("2025-03-01T08:00:00Z"),
                                            .minutesStatus = MeetingMinutesStatus::pending};
  f.meetingUtterances = std::vector<MeetingUtterance>{{"me", "Ada", "你好", 0, 1200}};
  f.memoryActivation = MemoryActivationSnapshot{
      {{test::uuid("AAAAAAAA-0000-4000-8000-000000000001"), "Parlix", MemorySeedChannel::keyword, "parlex"}},
      {{test::uuid("AAAAAAAA-0000-4000-8000-000000000002"), "Tympan", test::uuid("AAAAAAAA-0000-4000-8000-000000000001"),
        1, "mentionedWith"}},
      at("2025-03-01T08:30:01Z")};
  DevContextRecord dev;
  dev.asrLanguage = "zh";
  dev.asrHotwords = std::vector<std::string>{"Parlix"};
  dev.aiUserPrompt = "<parlix_input_ab12cd34>我用 parlex 写代码</parlix_input_ab12cd34>";
  dev.containsSensitiveContext = true;
  dev.privacyNotice = std::string(DevContextRecord::localSensitiveNotice);
  dev.appPid = 4242;
  dev.appendDiagnosticEvent(SessionDiagnosticEventRecord::make("session.capture_started", at("2025-03-01T08:30:00Z"),
                                                               "capture started", {{{"engine", "soniox"}}}));
  f.devContext = dev;
  f.replaySnapshot = SessionReplaySnapshot{1, 1, std::nullopt, std::nullopt,
                                           std::vector<AIReplayCorrection>{AIReplayCorrection::make({"parlex"}, "Parlix", {"parlex.io"})}};
  f.profileUsageSnapshot = SessionProfileUsageSnapshot(
      SessionProfileUsageSnapshot::Field(SessionProfileUsageSnapshot::Status::provided, "confirmed", Scenario::code,
                                         "I write C++", std::nullopt),
      SessionProfileUsageSnapshot::Field(SessionProfileUsageSnapshot::Status::omitted, "manual", Scenario::code,
                                         "Be brief", 2));
  return SessionRecord(f);
}

TEST(GoldenTest, FullSessionRecordHasItsStoredForm) {
  const SessionRecord r = fullRecord();
  const json encoded = r;
  test::expectGolden(encoded, "session_record_full.json");
  const auto decoded = json::parse(test::readFile(std::string(PARLIX_RECORDS_GOLDEN_DIR) + "/session_record_full.json"))
                           .get<SessionRecord>();
  EXPECT_EQ(decoded, r);
}

TEST(GoldenTest, AFullRecordWritesEveryKeyOfTheVocabularyAndNoOther) {
  const json encoded = fullRecord();
  std::vector<std::string> keys;
  for (const auto& [key, value] : encoded.items()) keys.push_back(key);
  std::vector<std::string> expected(SessionRecord::codingKeys.begin(), SessionRecord::codingKeys.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
}

TEST(GoldenTest, InputCompletionRecordAndHistoryItemHaveTheirStoredForms) {
  const InputCompletionRecord r({.id = test::uuid("11111111-2222-4333-8444-555555555555"),
                                 .occurredAt = at("2025-03-01T09:00:00Z"),
                                 .bundleID = "com.mitchellh.ghostty",
                                 .questionSourceKind = "claude_code",
                                 .questionShape = InputCompletionRecord::QuestionShape::text,
                                 .questionHash = "9f2c",
                                 .outcome = InputCompletionRecord::Outcome::accepted,
                                 .firstTokenLatencyMs = 120,
                                 .totalLatencyMs = 480,
                                 .modelID = "local-qwen3",
                                 .devDetail = ICRecordDevDetail{"Proceed with the migration?", "Yes, go ahead"}});
  test::expectGolden(json(r), "input_completion_record.json");
  EXPECT_EQ(test::decodeText<InputCompletionRecord>(
                test::readFile(std::string(PARLIX_RECORDS_GOLDEN_DIR) + "/input_completion_record.json")),
            r);
  test::expectGolden(json(HistoryRecord::inputCompletion(r)), "history_input_completion.json");
}

TEST(GoldenTest, ReplaySnapshotHasItsStoredFormAndStableFingerprints) {
  AIEnhancementPromptEnvelope envelope;
  envelope.system = "system";
  envelope.user = "<parlix_task_ab12cd34>Fix</parlix_task_ab12cd34>\n<parlix_input_ab12cd34>\nhello\n</parlix_input_ab12cd34>";
  AIReplayInput ai{.capturedFrom = ReplayCaptureSource::original,
                   .originalProvider = "openai",
                   .originalModel = "gpt-4.1-mini",
                   .textPrompt = *AIReplayPromptTemplate::capture(envelope),
                   .promptMode = AIEnhancementPromptMode::transform,
                   .phaseBudgetMs = 2500,
                   .timeoutMs = 8000,
                   .reasoningEffort = "low",
                   .audioSecondPassUsed = false,
                   .recentCodingInputs = {"run the tests"},
                   .confirmedCorrections = {AIReplayCorrection::make({"parlex"}, "Parlix", {})}};
  ai.profileUsageSnapshot = SessionProfileUsageSnapshot(SessionProfileUsageSnapshot::Status::provided, Scenario::code);
  const SessionReplaySnapshot snapshot{1, 1,
                                       ASRReplayInput{.capturedFrom = ReplayCaptureSource::legacyReplay,
                                                      .originalEngine = "soniox",
                                                      .transport = ASRReplayTransport::batch,
                                                      .sampleRate = 16000,
                                                      .aggregationStrategy = AggregationStrategy::speed,
                                                      .effectiveConfig = GlobalASRConfig::defaultConfig()},
                                       ai, std::vector<AIReplayCorrection>{}};
  test::expectGolden(json(snapshot), "replay_snapshot.json");
  EXPECT_EQ(test::decodeText<SessionReplaySnapshot>(
                test::readFile(std::string(PARLIX_RECORDS_GOLDEN_DIR) + "/replay_snapshot.json")),
            snapshot);
  // Fingerprints are compared across runs of the program: they must not drift.
  EXPECT_EQ(snapshot.asr->requestFingerprint(), record_fingerprint::sha256Hex(*record_fingerprint::canonicalJson(json(*snapshot.asr))));
  test::expectGolden(json{{"asr", snapshot.asr->requestFingerprint()}, {"ai", snapshot.ai->requestFingerprint()}},
                     "replay_fingerprints.json");
}

}  // namespace
}  // namespace parlix
