// The analyser session: which display results go out, and what finalize returns.
#include "Tympan/Apple/SpeechAnalyzerSession.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/Tympan/Apple/AppleTestSupport.h"
#include "tests/Tympan/Apple/ScriptedAnalyzer.h"

namespace parlix {
namespace {

using test::await;
using test::sharedError;
using test::sharedErrorOf;

std::vector<std::pair<std::string, bool>> texts(const std::vector<RecognitionResult>& results) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& r : results) out.emplace_back(r.text, r.isFinal);
  return out;
}

class SpeechAnalyzerSessionTest : public testing::Test {
 protected:
  std::shared_ptr<SpeechAnalyzerSession> started(std::optional<SpeechAnalyzerAdvancedOptions> options = std::nullopt) {
    auto session = SpeechAnalyzerSession::make(
        pool.executor(), "stream-1", "en-US", 16000, 1, std::move(options),
        [this](const std::string&, const platform::TranscriberOptions& options) {
          requested = options;
          return analyzer;
        });
    await(pool, session->start());
    return session;
  }
  std::vector<std::pair<std::string, bool>> push(const std::shared_ptr<SpeechAnalyzerSession>& session) {
    return texts(await(pool, session->pushAudio(test::pcmBytes(test::silence(0.1)))));
  }
  std::vector<std::pair<std::string, bool>> finalize(const std::shared_ptr<SpeechAnalyzerSession>& session) {
    return texts(await(pool, session->finalize()));
  }
  using Texts = std::vector<std::pair<std::string, bool>>;

  IoThreadPool pool{2};
  std::shared_ptr<test::ScriptedAnalyzer> analyzer = std::make_shared<test::ScriptedAnalyzer>();
  platform::TranscriberOptions requested;
};

TEST_F(SpeechAnalyzerSessionTest, OptionsDefaultToVolatileFastAndConfidences) {
  started();
  EXPECT_TRUE(requested.volatileResults && requested.fastResults && requested.transcriptionConfidence);
  EXPECT_FALSE(requested.alternativeTranscriptions || requested.audioTimeRange || requested.etiquetteReplacements);
  SpeechAnalyzerAdvancedOptions options;
  options.volatileResults = false;
  options.audioTimeRange = true;
  const auto chosen = SpeechAnalyzerSession::transcriberOptions(options);
  EXPECT_FALSE(chosen.volatileResults);
  EXPECT_TRUE(chosen.audioTimeRange && chosen.fastResults);
}

TEST_F(SpeechAnalyzerSessionTest, EveryResultCarriesTheWholeTextSoFar) {
  auto session = SpeechAnalyzerSession::make(pool.executor(), "stream-1", "en-US", 16000, 1, std::nullopt,
                                             [this](const std::string&, const auto&) { return analyzer; });
  EXPECT_EQ(sharedErrorOf([&] { push(session); }), sharedError(SharedError::Case::streamInvalidState, "Session not active"));
  await(pool, session->start());
  EXPECT_EQ(sharedErrorOf([&] { await(pool, session->start()); }),
            sharedError(SharedError::Case::streamAlreadyExists, "stream-1"));

  EXPECT_EQ(push(session), Texts{});
  analyzer->emit("Go", false, 0.3, 0.5);
  EXPECT_EQ(push(session), (Texts{{"Go", false}}));
  analyzer->emit("Go forward", false, 0.3, 0.9);
  analyzer->emit("Go forward.", true, 0.3, 1.0);
  EXPECT_EQ(push(session), (Texts{{"Go forward.", true}}));
  EXPECT_EQ(push(session), Texts{});  // the same final is not handed out twice
  analyzer->emit("Open", false, 2.0, 2.2);
  EXPECT_EQ(push(session), (Texts{{"Go forward. Open", false}}));
  analyzer->emit("Open the window.", true, 2.0, 3.0);
  EXPECT_EQ(push(session), (Texts{{"Go forward. Open the window.", true}}));

  const auto results = await(pool, session->finalize());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, "Go forward. Open the window.");
  EXPECT_EQ(results[0].engineType, EngineType::speechAnalyzer);
  EXPECT_EQ(results[0].confidence, 0.9);
  EXPECT_EQ(results[0].metadata, (RecognitionResult::Metadata{{"raw_is_session_final", "false"},
                                                              {"raw_is_utterance_final", "true"},
                                                              {"raw_text_semantics", "absolute_display"}}));
  EXPECT_TRUE(analyzer->inputFinished);
  EXPECT_GT(analyzer->appendedFrames, 0u);
}

TEST_F(SpeechAnalyzerSessionTest, RetractionsAreNotShownAndRepeatsOnlyWhenTheyTurnFinal) {
  auto session = started();
  analyzer->emit("Go forward five", false);
  EXPECT_EQ(push(session), (Texts{{"Go forward five", false}}));
  analyzer->emit("Go forward", false);
  EXPECT_EQ(push(session), Texts{});
  analyzer->emit("Go forward five", false);
  EXPECT_EQ(push(session), Texts{});
  analyzer->emit("Go forward five", true);
  EXPECT_EQ(push(session), (Texts{{"Go forward five", true}}));
  // A final shorter than what was shown stays back from pushes, but finalize returns it.
  analyzer->emit("Go forward five meters now", false, 0.0, 2.0);
  EXPECT_EQ(push(session), (Texts{{"Go forward five meters now", false}}));
  analyzer->emit("Go forward five meters", true, 0.0, 1.8);
  EXPECT_EQ(push(session), Texts{});
  EXPECT_EQ(finalize(session), (Texts{{"Go forward five meters", true}}));
}

TEST_F(SpeechAnalyzerSessionTest, ARetractedVolatileIsNotPromoted) {
  auto session = started();
  analyzer->emit("Open the", false);
  push(session);
  analyzer->emit("Open", false);
  push(session);
  EXPECT_EQ(finalize(session), Texts{});
}

TEST_F(SpeechAnalyzerSessionTest, FinalizePromotesTheLastVolatileWhenNoFinalCameOrItExtendsTheFinal) {
  auto onlyVolatile = started();
  analyzer->emit("Hello wor", false);
  push(onlyVolatile);
  analyzer->emit("Hello world", false);
  const auto promoted = await(pool, onlyVolatile->finalize());
  ASSERT_EQ(promoted.size(), 1u);
  EXPECT_TRUE(promoted[0].isFinal);
  EXPECT_EQ(promoted[0].text, "Hello world");
  EXPECT_EQ(promoted[0].confidence, 0.7);
  EXPECT_EQ(promoted[0].metadata->at("raw_is_utterance_final"), "false");
  // Finalised twice: the stored volatile records, then the stored finals, as they are.
  EXPECT_EQ(finalize(onlyVolatile), (Texts{{"Hello world", false}}));

  analyzer = std::make_shared<test::ScriptedAnalyzer>();
  auto extending = started();
  analyzer->emit("Hello", false, 0.0, 0.5);
  analyzer->emit("Hello world.", true, 0.0, 1.0);
  analyzer->emit("How are", false, 1.5, 2.0);
  EXPECT_EQ(finalize(extending), (Texts{{"Hello world. How are", true}}));

  analyzer = std::make_shared<test::ScriptedAnalyzer>();
  auto predating = started();
  analyzer->emit("Hello", false, 0.0, 0.5);
  analyzer->emit("Hello world.", true, 0.0, 1.0);
  EXPECT_EQ(finalize(predating), (Texts{{"Hello world.", true}}));
}

TEST_F(SpeechAnalyzerSessionTest, OverlappingFinalsMergeAndLaterOnesAppend) {
  auto session = started();
  analyzer->emit("I went to the", true, 0.0, 1.0);
  analyzer->emit("the store", true, 0.5, 1.6);
  analyzer->emit("Bye.", true, 2.0, 2.5);
  EXPECT_EQ(finalize(session), (Texts{{"I went to the store Bye.", true}}));
}

TEST_F(SpeechAnalyzerSessionTest, AResultsSequenceThatNeverEndsStopsFinalizeAfterThreeSeconds) {
  analyzer->endsWithInput = false;
  auto session = started();
  analyzer->emit("Hello world.", true, 0.0, 1.0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(finalize(session), (Texts{{"Hello world.", true}}));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_GE(waited, 2.9);
  EXPECT_TRUE(analyzer->cancelled);
  // Results after the wait gave up are dropped.
  analyzer->emit("Late words.", true, 1.0, 2.0);
  EXPECT_EQ(finalize(session), (Texts{{"Hello world.", true}}));
}

TEST_F(SpeechAnalyzerSessionTest, CancelStopsTheAnalyserAndTheSession) {
  auto session = started();
  await(pool, session->cancel());
  EXPECT_TRUE(analyzer->cancelled && analyzer->inputFinished);
  EXPECT_EQ(sharedErrorOf([&] { push(session); }), sharedError(SharedError::Case::streamInvalidState, "Session not active"));
  EXPECT_TRUE(await(pool, session->isEvictable(1000)));
}

TEST_F(SpeechAnalyzerSessionTest, ChineseNumeralsAreCorrectedWithTheContextualStrings) {
  SpeechAnalyzerAdvancedOptions options;
  options.contextualStrings = std::vector<std::string>{"一百二十个"};
  auto session = SpeechAnalyzerSession::make(pool.executor(), "s", "zh-CN", 16000, 1, options,
                                             [this](const std::string&, const auto&) { return analyzer; });
  EXPECT_EQ(session->chineseUnitCorrectionHints(), std::vector<std::string>{"一百二十个"});
  await(pool, session->start());
  analyzer->emit("一百二时各。", true, 0.0, 1.0);
  EXPECT_EQ(finalize(session), (Texts{{"一百二十个。", true}}));
}

TEST_F(SpeechAnalyzerSessionTest, TranscribesSpeechOnTheSystemAnalyser) {
  test::warmDecoder();
  auto session = SpeechAnalyzerSession::make(
      pool.executor(), "s", "en-US", 16000, 1, std::nullopt,
      [](const std::string& locale, const platform::TranscriberOptions& options) {
        return platform::SpeechAnalyzer::make(locale, options, test::kCommandGrammar);
      });
  await(pool, session->start());
  auto samples = test::synthesizeSpeech("go forward five meters", 0.3, 1.0);
  const auto second = test::synthesizeSpeech("open the settings window", 0.0, 0.3);
  samples.insert(samples.end(), second.begin(), second.end());
  size_t volatileSeen = 0;
  for (const auto& chunk : test::pcmChunks(samples)) {
    for (const auto& result : await(pool, session->pushAudio(chunk))) volatileSeen += result.isFinal ? 0 : 1;
    // Give the decoder a moment, as the pace of live audio would.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(volatileSeen, 0u);
  EXPECT_EQ(finalize(session), (Texts{{"Go forward five meters. Open the settings window.", true}}));
}

}  // namespace
}  // namespace parlix
