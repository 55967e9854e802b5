// Choosing the primary result of parallel recognition, and joining texts across scripts.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Stream/ASRTextJoiner.h"
#include "Shared/Stream/ResultAggregator.h"

namespace parlix {
namespace {

RecognitionResult result(EngineType engine, std::string text, bool isFinal, std::optional<double> confidence,
                         double timestamp = 100.0) {
  RecognitionResult r;
  r.id = Uuid::random();
  r.streamId = "stream";
  r.text = std::move(text);
  r.isFinal = isFinal;
  r.engineType = engine;
  r.confidence = confidence;
  r.timestamp = timestamp;
  return r;
}

using Results = std::map<EngineType, std::vector<RecognitionResult>>;

TEST(ResultAggregatorTest, ScoreWeighsEnginePreferenceConfidenceAndFinality) {
  const struct {
    EngineType engine;
    double enginePart;
  } kCases[] = {
      {EngineType::speechAnalyzer, 45}, {EngineType::appleSpeech, 36}, {EngineType::qwenASRSwiftStreaming, 27},
      {EngineType::deepgram, 18},       {EngineType::parlixCloud, 18}, {EngineType::nemotronASRSwiftStreaming, 9},
      {EngineType::voxtralASRSwiftStreaming, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(EngineTypes::rawValue(c.engine)));
    EXPECT_DOUBLE_EQ(ResultAggregator::score(result(c.engine, "a", false, std::nullopt)), c.enginePart + 22.5);
    EXPECT_DOUBLE_EQ(ResultAggregator::score(result(c.engine, "a", true, 0.5)), c.enginePart + 22.5 + 10);
  }
}

TEST(ResultAggregatorTest, SpeedPrefersTheEarliestResultThenTheScore) {
  const auto lateButBest = result(EngineType::deepgram, "late", true, 1.0, 10.0);
  const auto early = result(EngineType::soniox, "early", false, 0.1, 9.5);
  auto picked = ResultAggregator::aggregate({{EngineType::deepgram, {lateButBest}}, {EngineType::soniox, {early}}},
                                            {}, "stream", AggregationStrategy::speed);
  ASSERT_TRUE(picked.primaryResult);
  EXPECT_EQ(picked.primaryResult->text, "early");

  const auto tiedLow = result(EngineType::deepgram, "low", false, 0.1, 9.5);
  picked = ResultAggregator::aggregate({{EngineType::deepgram, {tiedLow}}, {EngineType::soniox, {early}}}, {}, "s",
                                       AggregationStrategy::speed);
  EXPECT_EQ(picked.primaryResult->text, "low");  // equal score: the first candidate stays
  const auto tiedHigh = result(EngineType::soniox, "high", true, 0.9, 9.5);
  picked = ResultAggregator::aggregate({{EngineType::deepgram, {tiedLow}}, {EngineType::soniox, {tiedHigh}}}, {},
                                       "s", AggregationStrategy::speed);
  EXPECT_EQ(picked.primaryResult->text, "high");
}

TEST(ResultAggregatorTest, HybridAndAllPreferFinalResults) {
  for (auto strategy : {AggregationStrategy::hybrid, AggregationStrategy::all}) {
    SCOPED_TRACE(std::string(AggregationStrategies::rawValue(strategy)));
    const auto strongPartial = result(EngineType::speechAnalyzer, "partial", false, 1.0);
    const auto weakFinal = result(EngineType::voxtralASRSwiftStreaming, "final", true, 0.0);
    auto picked = ResultAggregator::aggregate(
        {{EngineType::speechAnalyzer, {strongPartial}}, {EngineType::voxtralASRSwiftStreaming, {weakFinal}}}, {}, "s",
        strategy);
    EXPECT_EQ(picked.primaryResult->text, "final");

    const auto weakPartial = result(EngineType::voxtralASRSwiftStreaming, "weak", false, 0.0);
    picked = ResultAggregator::aggregate(
        {{EngineType::speechAnalyzer, {strongPartial}}, {EngineType::voxtralASRSwiftStreaming, {weakPartial}}}, {},
        "s", strategy);
    EXPECT_EQ(picked.primaryResult->text, "partial");
  }
}

TEST(ResultAggregatorTest, EqualScoresPickByEngineDeclarationOrder) {
  // Deepgram, Soniox and Groq share a priority; whatever order the caller built the map
  // in, the earliest declared engine's result is primary.
  for (auto strategy : {AggregationStrategy::speed, AggregationStrategy::hybrid}) {
    Results results;
    results[EngineType::groq] = {result(EngineType::groq, "groq", true, 0.8)};
    results[EngineType::soniox] = {result(EngineType::soniox, "soniox", true, 0.8)};
    results[EngineType::deepgram] = {result(EngineType::deepgram, "deepgram", true, 0.8)};
    EXPECT_EQ(ResultAggregator::aggregate(results, {}, "s", strategy).primaryResult->text, "deepgram");
  }
}

TEST(ResultAggregatorTest, BlankResultsNeverBecomePrimaryAndErrorsStillParticipate) {
  const auto blank = result(EngineType::deepgram, " \n\t", true, 1.0);
  const auto empty = result(EngineType::soniox, "", true, 1.0);
  const auto picked = ResultAggregator::aggregate({{EngineType::deepgram, {blank}}, {EngineType::soniox, {empty}}},
                                                  {{EngineType::elevenLabs, "socket closed"}}, "s",
                                                  AggregationStrategy::hybrid);
  EXPECT_FALSE(picked.primaryResult);
  EXPECT_EQ(picked.resultsByEngine.size(), 2u);
  EXPECT_EQ(picked.participatingEngines,
            (std::set<EngineType>{EngineType::deepgram, EngineType::soniox, EngineType::elevenLabs}));

  const auto words = result(EngineType::voxtralASRSwiftStreaming, "words", false, 0.0);
  const auto withText = ResultAggregator::aggregate(
      {{EngineType::deepgram, {blank}}, {EngineType::voxtralASRSwiftStreaming, {words}}}, {}, "s",
      AggregationStrategy::hybrid);
  EXPECT_EQ(withText.primaryResult->text, "words");
}

TEST(ASRTextJoinerTest, JoinsByTheScriptsAtTheSeam) {
  const struct {
    const char *left, *right, *joined;
  } kCases[] = {
      {"你好", "world", "你好 world"},
      {"hello", "世界", "hello 世界"},
      {"你好", "世界", "你好世界"},
      {"end.", "Next", "end. Next"},
      {"价格$", "5", "价格$5"},
      {"你好。", "Hello", "你好。Hello"},
      {"abc", ",def", "abc,def"},
      {"  a  ", "", "a"},
      {"", "  b", "b"},
      {"x)", "9", "x) 9"},
      {"a+", "b", "a+b"},
      {"こんにちは", "world", "こんにちはworld"},
      {"hello", "こんにちは", "helloこんにちは"},
      {"안녕", "hi", "안녕hi"},
      {"ok", "😀", "ok😀"},
      {"𠀀", "a", "𠀀 a"},  // Han extension B
      {"line\n", "\nnext", "line next"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.left) + "|" + c.right);
    EXPECT_EQ(ASRTextJoiner::smartJoin(c.left, c.right), c.joined);
  }
}

TEST(ASRTextJoinerTest, JoinsAListLeftToRight) {
  EXPECT_EQ(ASRTextJoiner::smartJoin(std::vector<std::string>{"", " a", "b "}), "a b");
  EXPECT_EQ(ASRTextJoiner::smartJoin(std::vector<std::string>{"我们", "use", "Rust", "写代码。", "OK"}),
            "我们 use Rust 写代码。OK");
  EXPECT_EQ(ASRTextJoiner::smartJoin(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace parlix
