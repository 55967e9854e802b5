// Result de-duplication and engine key normalisation.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Stream/ASREngineKeyNormalizer.h"
#include "Shared/Stream/ASRResultDeduplicator.h"

namespace parlix {
namespace {

AsrResult asr(std::string text, std::optional<bool> isPartial, std::optional<double> confidence = std::nullopt,
              std::string engine = "soniox", std::string stream = "s1") {
  AsrResult r;
  r.streamId = std::move(stream);
  r.text = std::move(text);
  r.isPartial = isPartial;
  r.engineType = std::move(engine);
  r.confidence = confidence;
  return r;
}

TEST(ASREngineKeyNormalizerTest, ResolvesSegmentKeysToEngineIdentifiers) {
  const struct {
    std::optional<std::string_view> key;
    const char* normalized;
  } kCases[] = {
      {std::nullopt, "unknown"},
      {"soniox", "soniox"},
      {"soniox_segment", "soniox"},
      {"soniox_segment_3", "soniox"},
      {"mystery_segment_1", "mystery"},
      {"_segment", ""},
      {"SONIOX", "soniox"},
      {"nemotron_segment_2", "nemotron_asr_swift_streaming"},
      {"  mystery  ", "  mystery  "},
      {"soniox_Segment", "soniox_Segment"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key ? std::string(*c.key) : "absent");
    EXPECT_EQ(ASREngineKeyNormalizer::normalize(c.key), c.normalized);
  }
}

TEST(ASRResultDeduplicatorTest, ShortOrDistinctListsComeBackUnchanged) {
  EXPECT_TRUE(ASRResultDeduplicator::deduplicate({}).empty());
  const std::vector<AsrResult> one = {asr("a", true)};
  EXPECT_EQ(ASRResultDeduplicator::deduplicate(one), one);
  const std::vector<AsrResult> distinct = {asr("a", true), asr("a", true, {}, "deepgram"),
                                           asr("a", true, {}, "soniox", "s2"), asr("b", true), asr("A", true)};
  EXPECT_EQ(ASRResultDeduplicator::deduplicate(distinct), distinct);
}

TEST(ASRResultDeduplicatorTest, TheBestVersionTakesTheFirstPlace) {
  auto sessionFinal = asr(" hello", false, 0.1);
  sessionFinal.metadata = AsrResult::Metadata{{"normalized_event_kind", "session_final"}};
  auto utteranceFinal = asr("hello", false, 0.99);
  utteranceFinal.isUtteranceFinal = true;
  const auto other = asr("other", false);
  const auto deduped =
      ASRResultDeduplicator::deduplicate({asr("hello", true), other, utteranceFinal, sessionFinal, asr("hello", false)});
  ASSERT_EQ(deduped.size(), 2u);
  EXPECT_EQ(deduped[0], sessionFinal);
  EXPECT_EQ(deduped[1], other);

  const auto finalAfterPartial = ASRResultDeduplicator::deduplicate({asr("hi", true), asr("hi", false)});
  ASSERT_EQ(finalAfterPartial.size(), 1u);
  EXPECT_EQ(finalAfterPartial[0].isPartial, false);
}

TEST(ASRResultDeduplicatorTest, EqualRanksCompareConfidenceThenLength) {
  const struct {
    const char* name;
    AsrResult first, second;
    bool secondWins;
  } kCases[] = {
      {"higher confidence", asr("x", false, 0.8), asr("x", false, 0.9), true},
      {"lower confidence", asr("x", false, 0.9), asr("x", false, 0.8), false},
      {"absent loses to 0.1", asr("x", false), asr("x", false, 0.1), true},
      {"absent ties with 0, earlier stays", asr("x", false, 0.0), asr("x", false), false},
      {"trailing blank is longer", asr("x", false, 0.5), asr("x ", false, 0.5), true},
      {"full tie keeps the first", asr("x", false, 0.5), asr("x", false, 0.5), false},
      {"absent partial flag ranks lowest", asr("x", true), asr("x", std::nullopt, 1.0), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto first = c.first;
    first.utteranceId = "first";
    const auto deduped = ASRResultDeduplicator::deduplicate({first, c.second});
    ASSERT_EQ(deduped.size(), 1u);
    EXPECT_EQ(deduped[0], c.secondWins ? c.second : first);
  }
}

}  // namespace
}  // namespace parlix
