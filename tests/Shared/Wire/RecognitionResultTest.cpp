// Recognition results: conversions to and from AsrResult, session-final marking, the
// finalize result's best result.
#include <gtest/gtest.h>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Wire/FinalizeResult.h"
#include "Shared/Wire/NormalizedASREventKind.h"
#include "Shared/Wire/NormalizedResult.h"
#include "Shared/Wire/RecognitionResult.h"

namespace parlix {
namespace {

RecognitionResult result(std::string text, bool isFinal, EngineType engine = EngineType::deepgram) {
  RecognitionResult r;
  r.id = Uuid::random();
  r.streamId = "stream";
  r.text = std::move(text);
  r.isFinal = isFinal;
  r.engineType = engine;
  return r;
}

TEST(RecognitionResultTest, ConvertsTimesToRoundedMilliseconds) {
  const struct {
    const char* name;
    std::optional<double> start, end;
    std::optional<int64_t> tMs, durationMs;
  } kCases[] = {
      {"half rounds away from zero", 0.0625, std::nullopt, 63, std::nullopt},
      {"end before start", 1.0, 0.5, 1000, std::nullopt},
      {"no start", std::nullopt, 2.0, std::nullopt, std::nullopt},
      {"both", 1.5, 1.75, 1500, 250},
      {"not finite", std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecognitionResult r = result("x", true);
    r.audioStartTime = c.start;
    r.audioEndTime = c.end;
    const AsrResult a = r.toAsrResult();
    EXPECT_EQ(a.tMs, c.tMs);
    EXPECT_EQ(a.durationMs, c.durationMs);
  }
}

TEST(RecognitionResultTest, MarksSpeechAnalyzerTextSemanticsOnly) {
  RecognitionResult analyzer = result("x", false, EngineType::speechAnalyzer);
  EXPECT_EQ(analyzer.toAsrResult().metadata, (AsrResult::Metadata{{"raw_text_semantics", "absolute_display"}}));
  analyzer.metadata = RecognitionResult::Metadata{{"raw_text_semantics", "display_only"}};
  EXPECT_EQ(analyzer.toAsrResult().metadata, (AsrResult::Metadata{{"raw_text_semantics", "display_only"}}));

  RecognitionResult other = result("x", false);
  other.metadata = RecognitionResult::Metadata{};
  const AsrResult a = other.toAsrResult();
  EXPECT_EQ(a.metadata, std::nullopt);
  EXPECT_EQ(a.isPartial, true);
  EXPECT_EQ(a.engineType, "deepgram");
}

TEST(RecognitionResultTest, RebuildsFromAsrResult) {
  const RecognitionResult r = RecognitionResult::from(
      AsrResult{.streamId = "s", .text = "t", .engineType = "Nemotron", .tMs = 1500, .durationMs = 250});
  EXPECT_EQ(r.engineType, EngineType::nemotronASRSwiftStreaming);
  EXPECT_EQ(r.audioStartTime, 1.5);
  EXPECT_EQ(r.audioEndTime, 1.75);
  EXPECT_TRUE(r.isFinal);
  EXPECT_GT(r.timestamp, 1.7e9);

  const RecognitionResult unknown =
      RecognitionResult::from(AsrResult{.streamId = "s", .text = "t", .isPartial = true, .engineType = "whisper",
                                        .durationMs = 250});
  EXPECT_EQ(unknown.engineType, EngineType::appleSpeech);
  EXPECT_FALSE(unknown.isFinal);
  EXPECT_EQ(unknown.audioStartTime, std::nullopt);
  EXPECT_EQ(unknown.audioEndTime, std::nullopt);

  const RecognitionResult overflow = RecognitionResult::from(
      AsrResult{.streamId = "s", .text = "t", .tMs = INT64_MAX, .durationMs = 1});
  EXPECT_TRUE(overflow.audioStartTime.has_value());
  EXPECT_EQ(overflow.audioEndTime, std::nullopt);
}

TEST(RecognitionResultTest, EqualityIsIdentity) {
  RecognitionResult a = result("one", true);
  RecognitionResult b = a;
  b.text = "two";
  EXPECT_EQ(a, b);
  NormalizedResult n{.sessionId = "s", .displayText = "x", .isFinal = true, .engineType = EngineType::soniox};
  const RecognitionResult first = n.toRecognitionResult();
  EXPECT_NE(first, n.toRecognitionResult());
  EXPECT_EQ(first.isUtteranceFinal, false);
  EXPECT_EQ(first.utteranceId, std::nullopt);
}

TEST(RecognitionResultTest, MarksOnlyTheLastFinal) {
  const std::vector<RecognitionResult> list = {result("p1", false), result("A", true), result("p2", false),
                                               result("B", true), result("p3", false)};
  const auto marked = RecognitionResult::markingSessionFinalOnLastFinal(list);
  ASSERT_EQ(marked.size(), 5u);
  EXPECT_EQ(marked[3].metadata,
            (RecognitionResult::Metadata{{"raw_is_session_final", "true"}, {"raw_is_utterance_final", "true"}}));
  for (int i : {0, 1, 2, 4}) EXPECT_EQ(marked[i].metadata, std::nullopt);
  EXPECT_TRUE(RecognitionResult::markingSessionFinalOnLastFinal({}).empty());
  EXPECT_EQ(result("x", false).mergingMetadata({}).metadata, RecognitionResult::Metadata{});
}

TEST(RecognitionResultTest, ShortDescriptionForLogs) {
  RecognitionResult r = result("hello", false, EngineType::appleSpeech);
  EXPECT_EQ(r.shortDescription(), "[apple_speech] Partial 'hello' (conf: N/A)");
  r.isFinal = true;
  r.confidence = 0.876;
  r.text = std::string(31, 'a');
  EXPECT_EQ(r.shortDescription(), "[apple_speech] Final '" + std::string(30, 'a') + "' (conf: 0.88)");
}

TEST(RecognitionResultTest, EventKindReadsExactValueFromMetadata) {
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(NormalizedASREventKinds::from(M{{"normalized_event_kind", "final_segment"}}),
            NormalizedASREventKind::finalSegment);
  EXPECT_EQ(NormalizedASREventKinds::from(M{{"normalized_event_kind", "Final_Segment"}}), std::nullopt);
  EXPECT_EQ(NormalizedASREventKinds::from(std::nullopt), std::nullopt);
  EXPECT_THROW(CodableHelpers::decode<NormalizedASREventKind>(R"("sessionFinal")"), SharedError);
}

TEST(FinalizeResultTest, BestResultPrefersFirstFinalThenLongestText) {
  EXPECT_EQ(FinalizeResult::complete({result("elevenchars", false), result("hi", true), result("ninechars", true)},
                                     EngineType::soniox)
                .bestResult()
                ->text,
            "hi");
  EXPECT_EQ(FinalizeResult::complete({result("abc", false), result("abcd", false), result("wxyz", false)},
                                     EngineType::soniox)
                .bestResult()
                ->text,
            "abcd");
  // One emoji of several code points counts as one character.
  EXPECT_EQ(FinalizeResult::complete({result("👩‍👩‍👧‍👦", false), result("ab", false)}, EngineType::soniox)
                .bestResult()
                ->text,
            "ab");
  const FinalizeResult failed = FinalizeResult::failed(std::make_exception_ptr(SharedError::xpcTimeout()),
                                                       EngineType::deepgram);
  EXPECT_EQ(failed.bestResult(), std::nullopt);
  EXPECT_FALSE(failed.status.isSuccess());
  const FinalizeResult partial = FinalizeResult::partial("timeout", {}, EngineType::deepgram);
  EXPECT_TRUE(partial.status.isSuccess());
  EXPECT_FALSE(partial.status.isComplete());
}

}  // namespace
}  // namespace parlix
