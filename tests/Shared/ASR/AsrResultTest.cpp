// The recognition result record: JSON shape, copies, metadata merging and speaker runs.
#include <gtest/gtest.h>

#include "GoldenFile.h"

#include "Shared/ASR/AggregationStrategy.h"
#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Records/MeetingRecords.h"

namespace parlix {
namespace {

using nlohmann::json;

using Runs = std::vector<MeetingUtterance>;

MeetingUtterance run(std::optional<std::string> speaker, std::optional<std::string> name, std::string text,
                     std::optional<int64_t> tMs = std::nullopt, std::optional<int64_t> durationMs = std::nullopt) {
  return MeetingUtterance{std::move(speaker), std::move(name), std::move(text), tMs, durationMs};
}

TEST(AsrResultTest, EncodesOnlyPresentFieldsAndKeepsFalse) {
  EXPECT_EQ(CodableHelpers::encode(AsrResult{.streamId = "s", .text = "t"}), R"({"stream_id":"s","text":"t"})");
  EXPECT_EQ(CodableHelpers::encode(AsrResult{.streamId = "s", .text = "t", .isPartial = false}),
            R"({"is_partial":false,"stream_id":"s","text":"t"})");
}

TEST(AsrResultTest, GoldenArrayRoundTripsByteForByte) {
  const std::string text = test::readFile(PARLIX_GOLDEN_DIR "/asr_results.json");
  const auto results = CodableHelpers::decode<std::vector<AsrResult>>(text);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(test::goldenText(nlohmann::json(results)), text);
  EXPECT_EQ(results[1].speakerLabel(), "S1");
  EXPECT_EQ(results[1].speakerRuns<MeetingUtterance>(), Runs{run("S1", std::nullopt, "今天开会", 0)});
}

TEST(AsrResultTest, DecodingRequiresStreamIdAndTextAndTreatsNullAsAbsent) {
  EXPECT_THROW(CodableHelpers::decode<AsrResult>(R"({"stream_id":"s"})"), SharedError);
  EXPECT_THROW(CodableHelpers::decode<AsrResult>(R"({"stream_id":"s","text":7})"), SharedError);
  EXPECT_THROW(CodableHelpers::decode<AsrResult>(R"({"stream_id":"s","text":"t","metadata":{"a":1}})"), SharedError);
  EXPECT_THROW(CodableHelpers::decode<AsrResult>(R"({"stream_id":"s","text":"t","t_ms":1.5})"), SharedError);
  const auto r = CodableHelpers::decode<AsrResult>(R"({"stream_id":"s","text":"t","is_partial":null,"x":1})");
  EXPECT_EQ(r.isPartial, std::nullopt);
  EXPECT_THROW(CodableHelpers::decode<std::vector<AsrResult>>(R"([{"stream_id":"s","text":"t"},{"text":"u"}])"),
               SharedError);
}

TEST(AsrResultTest, CopiesKeepUtteranceAndMetadata) {
  const AsrResult r{.streamId = "s", .text = "a", .metadata = AsrResult::Metadata{{"speaker", "S1"}, {"speaker_runs", "[]"}},
                    .utteranceId = "u1"};
  const AsrResult renamed = r.withText("b");
  EXPECT_EQ(renamed.text, "b");
  EXPECT_EQ(renamed.utteranceId, "u1");
  EXPECT_EQ(renamed.speakerLabel(), "S1");

  const AsrResult merged = r.mergingMetadata({{"speaker", "S2"}});
  EXPECT_EQ(merged.metadata, (AsrResult::Metadata{{"speaker", "S2"}, {"speaker_runs", "[]"}}));

  const AsrResult bare{.streamId = "s", .text = "a"};
  EXPECT_EQ(bare.mergingMetadata({}).metadata, std::nullopt);
  EXPECT_EQ(bare.mergingMetadata({{"k", "v"}}).metadata, (AsrResult::Metadata{{"k", "v"}}));
}

TEST(AsrResultTest, SpeakerLabelIsPresentEvenWhenEmpty) {
  EXPECT_EQ((AsrResult{.metadata = AsrResult::Metadata{{"speaker", ""}}}).speakerLabel(), "");
  EXPECT_EQ((AsrResult{.metadata = AsrResult::Metadata{}}).speakerLabel(), std::nullopt);
}

TEST(AsrResultTest, SpeakerRunsRoundTripAndSwallowBadJson) {
  EXPECT_EQ(AsrResult::encodeSpeakerRuns(Runs{}), std::nullopt);
  EXPECT_EQ(AsrResult::encodeSpeakerRuns(Runs{run(std::nullopt, std::nullopt, "hi")}), R"([{"text":"hi"}])");

  const Runs runs = {run("S1", std::nullopt, "你好", 0, 900), run("S2", "Ann", "hi")};
  const AsrResult r = AsrResult{}.mergingMetadata({{"speaker_runs", *AsrResult::encodeSpeakerRuns(runs)}});
  EXPECT_EQ(r.speakerRuns<MeetingUtterance>(), runs);

  EXPECT_EQ(AsrResult{}.mergingMetadata({{"speaker_runs", "not json"}}).speakerRuns<MeetingUtterance>(), std::nullopt);
  EXPECT_EQ(AsrResult{}.mergingMetadata({{"speaker_runs", "[]"}}).speakerRuns<MeetingUtterance>(), Runs{});
  EXPECT_EQ(AsrResult{}.speakerRuns<MeetingUtterance>(), std::nullopt);
}

TEST(AsrResultTest, AggregationStrategyReadsExactRawValues) {
  EXPECT_EQ(AggregationStrategies::fromRawValue("speed"), AggregationStrategy::speed);
  EXPECT_EQ(AggregationStrategies::fromRawValue("Speed"), std::nullopt);
  EXPECT_THROW(CodableHelpers::decode<AggregationStrategy>(R"("Hybrid")"), SharedError);
  EXPECT_EQ(json(AggregationStrategy::all).dump(), "\"all\"");
}

}  // namespace
}  // namespace parlix
