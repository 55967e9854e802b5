// The recognition result record: JSON shape, copies, metadata merging and speaker runs.
#include <gtest/gtest.h>

#include "GoldenFile.h"

#include "Shared/ASR/AggregationStrategy.h"
#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using nlohmann::json;

// The meeting-utterance JSON the speaker runs carry.
struct SpeakerRun {
  std::optional<std::string> speaker{};
  std::optional<std::string> speakerName{};
  std::string text{};
  std::optional<int64_t> tMs{};
  std::optional<int64_t> durationMs{};
  bool operator==(const SpeakerRun&) const = default;
};
void to_json(json& j, const SpeakerRun& r) {
  j = json{{"text", r.text}};
  putOptional(j, "speaker", r.speaker);
  putOptional(j, "speakerName", r.speakerName);
  putOptional(j, "tMs", r.tMs);
  putOptional(j, "durationMs", r.durationMs);
}
void from_json(const json& j, SpeakerRun& r) {
  r.text = requiredField<std::string>(j, "text");
  r.speaker = optionalField<std::string>(j, "speaker");
  r.speakerName = optionalField<std::string>(j, "speakerName");
  r.tMs = optionalField<int64_t>(j, "tMs");
  r.durationMs = optionalField<int64_t>(j, "durationMs");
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
  EXPECT_EQ(results[1].speakerRuns<SpeakerRun>(),
            (std::vector<SpeakerRun>{{.speaker = "S1", .text = "今天开会", .tMs = 0}}));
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
  EXPECT_EQ(AsrResult::encodeSpeakerRuns(std::vector<SpeakerRun>{}), std::nullopt);
  EXPECT_EQ(AsrResult::encodeSpeakerRuns(std::vector<SpeakerRun>{{.text = "hi"}}), R"([{"text":"hi"}])");

  const std::vector<SpeakerRun> runs = {{.speaker = "S1", .text = "你好", .tMs = 0, .durationMs = 900},
                                 {.speaker = "S2", .speakerName = "Ann", .text = "hi"}};
  const AsrResult r = AsrResult{}.mergingMetadata({{"speaker_runs", *AsrResult::encodeSpeakerRuns(runs)}});
  EXPECT_EQ(r.speakerRuns<SpeakerRun>(), runs);

  EXPECT_EQ(AsrResult{}.mergingMetadata({{"speaker_runs", "not json"}}).speakerRuns<SpeakerRun>(), std::nullopt);
  EXPECT_EQ(AsrResult{}.mergingMetadata({{"speaker_runs", "[]"}}).speakerRuns<SpeakerRun>(), std::vector<SpeakerRun>{});
  EXPECT_EQ(AsrResult{}.speakerRuns<SpeakerRun>(), std::nullopt);
}

TEST(AsrResultTest, AggregationStrategyReadsExactRawValues) {
  EXPECT_EQ(AggregationStrategies::fromRawValue("speed"), AggregationStrategy::speed);
  EXPECT_EQ(AggregationStrategies::fromRawValue("Speed"), std::nullopt);
  EXPECT_THROW(CodableHelpers::decode<AggregationStrategy>(R"("Hybrid")"), SharedError);
  EXPECT_EQ(json(AggregationStrategy::all).dump(), "\"all\"");
}

}  // namespace
}  // namespace parlix
