// Meeting records and the developer context: lenient metadata, caps, event window,
// sensitive-text screening and JSON.
#include <gtest/gtest.h>

#include "RecordFixtures.h"
#include "Shared/Records/DevContextRecord.h"
#include "Shared/Records/MeetingRecords.h"

namespace parlix {
namespace {

using test::json;

TEST(MeetingRecordsTest, MetadataReadsMissingKeysAsDefaults) {
  const auto empty = test::decodeText<MeetingRecordMetadata>("{}");
  EXPECT_EQ(empty, MeetingRecordMetadata{});
  EXPECT_EQ(json(empty), json::parse(R"({"minutes_status":"notRequested","minutes_was_chunked":false,
      "minutes_transcript_truncated":false})"));
}

TEST(MeetingRecordsTest, MinutesStatusIsLenientButOtherKeysAreNot) {
  const struct {
    const char* json;
    MeetingMinutesStatus status;
  } kCases[] = {
      {R"({"minutes_status":"done"})", MeetingMinutesStatus::failed},
      {R"({"minutes_status":3})", MeetingMinutesStatus::failed},
      {R"({"minutes_status":null})", MeetingMinutesStatus::notRequested},
      {R"({"minutes_status":"generating"})", MeetingMinutesStatus::generating},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(test::decodeText<MeetingRecordMetadata>(c.json).minutesStatus, c.status);
  }
  for (const char* bad : {R"({"minutes_was_chunked":"true"})", R"({"meeting_title":1})",
                          R"({"start_time":"yesterday"})", R"({"minutes_prompt_version":2.5})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(test::decodeText<MeetingRecordMetadata>(bad), SharedError);
  }
}

TEST(MeetingRecordsTest, MetadataAndUtterancesRoundTrip) {
  MeetingRecordMetadata m;
  m.meetingApp = "zoom";
  m.startTime = test::at("2025-03-01T08:00:00Z");
  m.durationSeconds = 1800.5;
  m.minutesStatus = MeetingMinutesStatus::succeeded;
  m.minutesPromptVersion = 3;
  m.minutesGeneratedAt = test::at("2025-03-01T09:00:00Z");
  m.minutesWasChunked = true;
  EXPECT_EQ(test::roundTrip(m), m);

  const auto onlyText = test::decodeText<MeetingUtterance>(R"({"text":"hello"})");
  EXPECT_EQ(onlyText, MeetingUtterance{.text = "hello"});
  EXPECT_EQ(json(onlyText), json::parse(R"({"text":"hello"})"));
  const MeetingUtterance full{std::string(MeetingUtterance::meSpeakerLabel), "Me", "hi", 1200, 800};
  EXPECT_EQ(test::roundTrip(full), full);
}

TEST(MeetingRecordsTest, CaptionBlocksCompareEveryField) {
  MeetingAXCaptionBlockRecord a{"teams", "b1", std::nullopt, "hi", test::at("2025-03-01T08:00:00Z"),
                                test::at("2025-03-01T08:00:01Z")};
  auto b = a;
  b.lastUpdatedAt = test::at("2025-03-01T08:00:02Z");
  EXPECT_NE(a, b);
  EXPECT_EQ(test::roundTrip(a), a);
  json missing = json(a);
  missing.erase("firstSeenAt");
  EXPECT_THROW(missing.get<MeetingAXCaptionBlockRecord>(), SharedError);
}

SessionDiagnosticEventRecord event(int n) {
  return SessionDiagnosticEventRecord::make("session.step", test::at("2025-03-01T08:00:00Z"), std::to_string(n),
                                            std::nullopt);
}

std::vector<SessionDiagnosticEventRecord> events(int from, int to) {
  std::vector<SessionDiagnosticEventRecord> out;
  for (int i = from; i <= to; ++i) out.push_back(event(i));
  return out;
}

MeetingAXCaptionBlockRecord block(int n) {
  return {"teams", std::to_string(n), std::nullopt, "t", test::at("2025-03-01T08:00:00Z"),
          test::at("2025-03-01T08:00:00Z")};
}

TEST(DevContextRecordTest, EventLogKeepsTheNewest200) {
  DevContextRecord r;
  for (int i = 1; i <= 201; ++i) r.appendDiagnosticEvent(event(i));
  ASSERT_EQ(r.diagnosticEvents->size(), 200u);
  EXPECT_EQ(r.diagnosticEvents->front().message, "2");

  const auto made = DevContextRecord::make({.diagnosticEvents = events(1, 250)});
  EXPECT_EQ(*made.diagnosticEvents, events(51, 250));

  json stored = json(DevContextRecord{.diagnosticEvents = events(1, 300)});
  auto decoded = stored.get<DevContextRecord>();
  EXPECT_EQ(decoded.diagnosticEvents->size(), 300u);  // decoding applies no cap
  decoded.appendDiagnosticEvent(event(301));
  EXPECT_EQ(*decoded.diagnosticEvents, events(102, 301));
}

TEST(DevContextRecordTest, CaptionBlocksKeepTheFirst1000) {
  std::vector<MeetingAXCaptionBlockRecord> blocks;
  for (int i = 0; i < 1001; ++i) blocks.push_back(block(i));
  DevContextRecord r;
  EXPECT_TRUE(r.setMeetingAXCaptionBlocks(blocks));
  EXPECT_EQ(r.meetingAXCaptionBlocks->size(), 1000u);
  EXPECT_EQ(r.meetingAXCaptionBlocks->back().blockId, "999");
  blocks.pop_back();
  EXPECT_FALSE(r.setMeetingAXCaptionBlocks(blocks));
  EXPECT_EQ(r.meetingAXCaptionBlocks->size(), 1000u);
  EXPECT_FALSE(r.setMeetingAXCaptionBlocks({}));
  EXPECT_FALSE(r.meetingAXCaptionBlocks);
  // The initialiser keeps an empty list as a list.
  EXPECT_EQ(DevContextRecord::make({.meetingAXCaptionBlocks = std::vector<MeetingAXCaptionBlockRecord>{}})
                .meetingAXCaptionBlocks,
            std::vector<MeetingAXCaptionBlockRecord>{});
}

TEST(DevContextRecordTest, EmptyRecordAndEventsEncodeOnlyWhatIsPresent) {
  EXPECT_EQ(json(DevContextRecord{}), json::object());
  EXPECT_EQ(test::decodeText<DevContextRecord>("{}"), DevContextRecord{});

  const auto e = SessionDiagnosticEventRecord::make("a.b", test::at("2025-03-01T08:00:00Z"), "m",
                                                    std::map<std::string, std::string>{});
  EXPECT_FALSE(e.fields);
  EXPECT_FALSE(json(e).contains("fields"));
  const auto decoded = test::decodeText<SessionDiagnosticEventRecord>(
      R"({"phase":"a.b","timestamp":"2025-03-01T08:00:00Z","message":"m","fields":{}})");
  EXPECT_EQ(decoded.fields, (std::map<std::string, std::string>{}));  // decoding keeps an empty map
}

TEST(DevContextRecordTest, FullRecordRoundTrips) {
  DevContextRecord r = DevContextRecord::make({
      .asrLanguage = "zh",
      .asrSecondaryLanguages = std::vector<std::string>{"en"},
      .memoryInjectionTraces = std::vector<MemoryASRDebugTrace>{MemoryASRDebugTrace{json::parse(R"({"engine":"soniox"})")}},
      .aiTemperature = 0.2,
      .aiMaxTokens = 512,
      .aiContextCaretOffset = 4,
      .containsSensitiveContext = true,
      .privacyNotice = std::string(DevContextRecord::localSensitiveNotice),
      .appPid = -1,
      .targetClass = "meetingWindow",
      .meetingAXCaptionBlocks = std::vector<MeetingAXCaptionBlockRecord>{block(1)},
      .diagnosticEvents = events(1, 2),
  });
  EXPECT_EQ(test::roundTrip(r), r);
  EXPECT_THROW(test::decodeText<DevContextRecord>(R"({"memoryInjectionTraces":[1]})"), SharedError);
}

TEST(DevContextRecordTest, CapturedTextsThatLookLikeSecretsAreNotStored) {
  DevContextRecord r;
  r.aiContextClipboard = "my password is hunter2";
  r.aiContextWindowBodyText = "mail me at ada@example.com";
  r.aiUserPrompt = "Bearer abc";
  r.asrContextText = "see https://example.com/x";
  r.aiContextSelectedText = "ordinary selection";
  r.aiContextWindowTitle = "Notes";
  const json j = r;
  EXPECT_FALSE(j.contains("aiContextClipboard"));
  EXPECT_FALSE(j.contains("aiContextWindowBodyText"));
  EXPECT_FALSE(j.contains("aiUserPrompt"));
  EXPECT_FALSE(j.contains("asrContextText"));
  EXPECT_EQ(j.at("aiContextSelectedText"), "ordinary selection");
  EXPECT_EQ(j.at("aiContextWindowTitle"), "Notes");
}

}  // namespace
}  // namespace parlix
