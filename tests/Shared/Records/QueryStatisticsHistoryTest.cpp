// Record queries, statistics, input-completion records and history items.
#include <gtest/gtest.h>

#include "RecordFixtures.h"
#include "Shared/Records/HistoryRecord.h"
#include "Shared/Records/InputCompletionRecord.h"
#include "Shared/Records/SessionRecordQuery.h"
#include "Shared/Records/SessionStatistics.h"

namespace parlix {
namespace {

using Status = SessionRecord::InjectionStatus;
using test::json;

SessionRecord stored(int n, Status status, std::optional<std::string> transcription, const char* start) {
  auto f = test::minimalFields();
  f.id = test::uuid(("00000000-0000-4000-8000-00000000000" + std::to_string(n)).c_str());
  f.startTime = test::at(start);
  f.injectionStatus = status;
  f.transcription = std::move(transcription);
  f.memoryActivation = MemoryActivationSnapshot{{}, {}, f.startTime};
  return SessionRecord(f);
}

std::vector<std::string> ids(const std::vector<SessionRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id().uuidString().substr(35));
  return out;
}

std::vector<SessionRecord> sample() {
  auto meeting = stored(4, Status::succeeded, "m", "2025-03-04T08:00:00Z").withMeetingMetadata(
      MeetingRecordMetadata{.minutesStatus = MeetingMinutesStatus::generating});
  PostInjectionObservation edited;
  edited.status = PostInjectionObservation::Status::edited;
  return {
      stored(1, Status::failed, "deliver me", "2025-03-01T08:00:00Z"),
      stored(2, Status::failed, std::nullopt, "2025-03-02T08:00:00Z"),
      stored(3, Status::succeeded, "ok", "2025-03-03T08:00:00Z").withPostInjectionObservation(edited),
      meeting,
      stored(5, Status::cancelled, "x", "2025-03-05T08:00:00Z"),
  };
}

TEST(SessionRecordQueryTest, SelectsNewestFirstByEveryConditionThatIsSet) {
  const auto records = sample();
  EXPECT_EQ(ids(SessionRecordQuery::failedRecords().apply(records)), (std::vector<std::string>{"1"}));
  EXPECT_EQ(ids(SessionRecordQuery::recent(0).apply(records)), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
  EXPECT_EQ(ids(SessionRecordQuery::recent(-2).apply(records)).size(), 5u);
  EXPECT_EQ(ids(SessionRecordQuery::recent(2).apply(records)), (std::vector<std::string>{"5", "4"}));

  const auto day3 = test::at("2025-03-03T08:00:00Z");
  EXPECT_EQ(ids(SessionRecordQuery(std::nullopt, day3, day3, false, std::nullopt, false, false, true).apply(records)),
            (std::vector<std::string>{"3"}));  // both bounds inclusive
  EXPECT_EQ(ids(SessionRecordQuery(Status::failed, std::nullopt, std::nullopt, false, std::nullopt, false, false, false)
                    .apply(records)),
            (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(ids(SessionRecordQuery(std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, true, false, false)
                    .apply(records)),
            (std::vector<std::string>{"4"}));
  EXPECT_EQ(ids(SessionRecordQuery(std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false, true, false)
                    .apply(records)),
            (std::vector<std::string>{"3"}));
  EXPECT_TRUE(SessionRecordQuery(Status::succeeded, day3, std::nullopt, false, std::nullopt, true, true, false)
                  .apply(records)
                  .empty());  // conditions are joined by "and"
}

TEST(SessionRecordQueryTest, ProjectsOnlyWhenAsked) {
  const auto records = sample();
  EXPECT_TRUE(SessionRecordQuery::failedRecords().apply(records).front().memoryActivation());
  auto query = SessionRecordQuery::failedRecords();
  query.listProjection = true;
  EXPECT_FALSE(query.apply(records).front().memoryActivation());
}

TEST(SessionStatisticsTest, SummarisesStoredRecords) {
  auto records = sample();
  auto f = records[0].fields();
  f.confidence = 0.5;
  f.endTime = f.startTime + std::chrono::seconds(3);
  f.transcription = "中文 ok";  // 5 characters
  records[0] = SessionRecord(f);
  f = records[2].fields();
  f.confidence = 1.0;
  records[2] = SessionRecord(f);
  const auto s = SessionStatistics::of(records);
  EXPECT_EQ(s.totalSessions, 5);
  EXPECT_EQ(s.successfulSessions, 2);
  EXPECT_EQ(s.failedSessions, 2);
  EXPECT_EQ(s.averageConfidence, 0.75);
  EXPECT_EQ(s.totalCharacters, 5 + 2 + 1 + 1);
  EXPECT_EQ(s.averageDuration, 3.0);
  EXPECT_EQ(s.dateRange, (DateInterval{test::at("2025-03-01T08:00:00Z"), test::at("2025-03-05T08:00:00Z")}));
  EXPECT_DOUBLE_EQ(s.successRate(), 0.4);
  EXPECT_EQ(test::roundTrip(s), s);

  const auto none = SessionStatistics::of({});
  EXPECT_EQ(none.successRate(), 0.0);
  EXPECT_EQ(json(none), json::parse(R"({"totalSessions":0,"successfulSessions":0,"failedSessions":0,"totalCharacters":0})"));
  EXPECT_EQ(test::roundTrip(none), none);
  EXPECT_DOUBLE_EQ((SessionStatistics{.totalSessions = 4, .successfulSessions = 3}).successRate(), 0.75);
  EXPECT_THROW(test::decodeText<SessionStatistics>(R"({"totalSessions":1,"successfulSessions":1,"failedSessions":0})"),
               SharedError);
}

TEST(SessionStatisticsTest, KeyVocabularyHasSevenKeysAndTheRecordThirtyEight) {
  EXPECT_EQ(SessionStatistics::codingKeys.size(), 7u);
  EXPECT_EQ(SessionRecord::codingKeys.size(), 38u);
  SessionStatistics full{1, 1, 0, 0.9, 3, 2.0, DateInterval{test::at("2025-03-01T08:00:00Z"), test::at("2025-03-01T08:00:00Z")}};
  const json encoded = full;
  std::vector<std::string> keys;
  for (const auto& [key, value] : encoded.items()) keys.push_back(key);
  std::vector<std::string> expected(SessionStatistics::codingKeys.begin(), SessionStatistics::codingKeys.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
}

TEST(InputCompletionRecordTest, ReadsLenientlyAndWritesOnlyWhatIsPresent) {
  const auto minimal = test::decodeText<InputCompletionRecord>(
      R"({"id":"6F1C2B3A-4D5E-4F60-8172-839405A6B7C8","occurred_at":"2025-03-01T08:30:00Z"})");
  EXPECT_EQ(minimal.outcome(), InputCompletionRecord::Outcome::ignored);
  EXPECT_FALSE(minimal.bundleID() || minimal.questionShape() || minimal.devDetail() || minimal.modelID());
  EXPECT_EQ(json(minimal), json::parse(R"({"id":"6F1C2B3A-4D5E-4F60-8172-839405A6B7C8",
      "occurred_at":"2025-03-01T08:30:00Z","outcome":"ignored"})"));

  const std::string head = R"({"id":"6F1C2B3A-4D5E-4F60-8172-839405A6B7C8","occurred_at":"2025-03-01T08:30:00Z",)";
  using O = InputCompletionRecord::Outcome;
  using Q = InputCompletionRecord::QuestionShape;
  EXPECT_EQ(test::decodeText<InputCompletionRecord>(head + R"("outcome":"dismissed"})").outcome(), O::ignored);
  EXPECT_EQ(test::decodeText<InputCompletionRecord>(head + R"("outcome":3})").outcome(), O::ignored);
  EXPECT_EQ(test::decodeText<InputCompletionRecord>(head + R"("outcome":"accepted"})").outcome(), O::accepted);
  EXPECT_EQ(test::decodeText<InputCompletionRecord>(head + R"("question_shape":"Structured"})").questionShape(), Q::text);
  EXPECT_EQ(test::decodeText<InputCompletionRecord>(head + R"("question_shape":7})").questionShape(), Q::text);
  EXPECT_EQ(test::decodeText<InputCompletionRecord>(head + R"("question_shape":"structured"})").questionShape(),
            Q::structured);
  EXPECT_EQ(test::decodeText<InputCompletionRecord>(head + R"("question_shape":null})").questionShape(), std::nullopt);

  const auto emptyDetail = test::decodeText<InputCompletionRecord>(head + R"("dev_detail":{}})");
  EXPECT_EQ(emptyDetail.devDetail(), ICRecordDevDetail{});
  EXPECT_EQ(json(*emptyDetail.devDetail()), json::parse(R"({"question_text":"","reply_text":""})"));

  const std::vector<std::string> bad = {head + R"("bundle_id":1})", head + R"("dev_detail":{"reply_text":2}})",
                                        R"({"id":"6F1C2B3A-4D5E-4F60-8172-839405A6B7C8"})",
                                        head + R"("total_latency_ms":"5"})"};
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(test::decodeText<InputCompletionRecord>(text), SharedError);
  }
}

InputCompletionRecord completion(const char* occurredAt, ICRecordDevDetail detail = {"Which branch?", "main"}) {
  return InputCompletionRecord({.id = test::uuid("11111111-2222-4333-8444-555555555555"),
                                .occurredAt = test::at(occurredAt),
                                .bundleID = "com.mitchellh.ghostty",
                                .questionSourceKind = "codex",
                                .questionShape = InputCompletionRecord::QuestionShape::structured,
                                .questionHash = "q1",
                                .outcome = InputCompletionRecord::Outcome::silent,
                                .silenceReason = "paused",
                                .firstTokenLatencyMs = 120,
                                .totalLatencyMs = 480,
                                .modelID = "local-1",
                                .devDetail = detail});
}

TEST(InputCompletionRecordTest, RoundTripsAndScreensDeveloperTexts) {
  const auto r = completion("2025-03-01T08:30:00Z");
  EXPECT_EQ(test::roundTrip(r), r);
  const json screened = completion("2025-03-01T08:30:00Z", {"paste the api_key here?", "ok"});
  EXPECT_EQ(screened["dev_detail"], json::parse(R"({"question_text":"","reply_text":"ok"})"));
}

TEST(HistoryRecordTest, TabsFilterAndOrderTheItems) {
  using T = HistoryRecordTab;
  EXPECT_EQ(HistoryRecordTabs::availableTabs(false, true, true), (std::vector<T>{T::daily, T::meeting}));
  EXPECT_EQ(HistoryRecordTabs::availableTabs(true, true, false), (std::vector<T>{T::daily, T::inputCompletion}));
  EXPECT_EQ(HistoryRecordTabs::availableTabs(true, false, false), (std::vector<T>{T::daily}));
  EXPECT_EQ(HistoryRecordTabs::availableTabs(true, true, true), (std::vector<T>{T::daily, T::meeting, T::inputCompletion}));
  EXPECT_EQ(HistoryRecordTabs::fromRawValue("input_completion"), std::nullopt);
  EXPECT_EQ(HistoryRecordTabs::fromRawValue("inputCompletion"), T::inputCompletion);

  const auto daily = HistoryRecord::session(test::record("plain"));
  const auto ic = HistoryRecord::inputCompletion(completion("2025-03-01T09:00:00Z"));
  const auto meeting = HistoryRecord::session(test::record("m").withMeetingMetadata(MeetingRecordMetadata{}));
  const std::vector<HistoryRecord> items{daily, ic, meeting};
  EXPECT_EQ(HistoryRecordTabs::filter(T::daily, items), std::vector<HistoryRecord>{daily});
  EXPECT_EQ(HistoryRecordTabs::filter(T::meeting, items), std::vector<HistoryRecord>{meeting});
  EXPECT_EQ(HistoryRecordTabs::filter(T::inputCompletion, items), std::vector<HistoryRecord>{ic});
  EXPECT_TRUE(HistoryRecordTabs::filter(T::daily, {}).empty());

  const auto ended = HistoryRecord::session(test::record("x").withEndTime(test::at("2030-01-01T00:00:00Z")));
  EXPECT_EQ(ended.sortDate(), test::at("2025-03-01T08:30:00Z"));
  EXPECT_EQ(ic.sortDate(), test::at("2025-03-01T09:00:00Z"));
  EXPECT_EQ(ic.id(), test::uuid("11111111-2222-4333-8444-555555555555"));
}

TEST(HistoryRecordTest, JsonNamesTheKindAndNestsThePayload) {
  const auto ic = HistoryRecord::inputCompletion(completion("2025-03-01T09:00:00Z"));
  const json j = ic;
  EXPECT_EQ(j["kind"], "input_completion");
  EXPECT_EQ(j["payload"]["question_source_kind"], "codex");
  EXPECT_EQ(j.get<HistoryRecord>(), ic);
  const auto session = HistoryRecord::session(test::record("hello"));
  EXPECT_EQ(test::roundTrip(session), session);
  EXPECT_EQ(json(session)["payload"]["streamId"], "stream-1");

  EXPECT_THROW(test::decodeText<HistoryRecord>(R"({"kind":"meeting","payload":{}})"), SharedError);
  EXPECT_THROW(test::decodeText<HistoryRecord>(R"({"kind":"session"})"), SharedError);
}

}  // namespace
}  // namespace parlix
