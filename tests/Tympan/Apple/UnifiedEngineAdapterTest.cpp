// The adapter between the engine coordinator and a platform engine.
#include "Tympan/Apple/UnifiedEngineAdapter.h"

#include <gtest/gtest.h>

#include <mutex>

#include "Tympan/Apple/AppleSpeechAdapter.h"
#include "tests/Tympan/Apple/AppleTestSupport.h"

namespace parlix {
namespace {

using test::await;
using test::sharedError;
using test::sharedErrorOf;

// Records what the adapter asks of its engine. Any thread.
class RecordingEngine : public UnifiedASREngine {
 public:
  explicit RecordingEngine(EngineType type) : type_(type) {}
  EngineType engineType() const override { return type_; }
  awaitable<bool> isAvailable() override { co_return true; }
  awaitable<void> startSession(std::string sessionId, RecognitionConfig config) override {
    std::lock_guard lock(mutex);
    starts.emplace_back(std::move(sessionId), std::move(config));
    co_return;
  }
  awaitable<std::vector<RecognitionResult>> pushAudio(std::string, std::vector<uint8_t>) override {
    co_return std::vector<RecognitionResult>{};
  }
  awaitable<FinalizeResult> finalize(std::string sessionId, double timeoutSeconds) override {
    {
      std::lock_guard lock(mutex);
      finalizes.emplace_back(sessionId, timeoutSeconds);
    }
    if (finalizeFails) throw SharedError::streamNotFound(sessionId);
    co_return FinalizeResult::complete({}, type_);
  }
  awaitable<void> cancel(std::string sessionId) override {
    std::lock_guard lock(mutex);
    cancels.push_back(std::move(sessionId));
    co_return;
  }
  awaitable<bool> checkAvailability() override { co_return true; }

  std::mutex mutex;
  std::vector<std::pair<std::string, RecognitionConfig>> starts;
  std::vector<std::pair<std::string, double>> finalizes;
  std::vector<std::string> cancels;
  bool finalizeFails = false;

 private:
  EngineType type_;
};

class UnifiedEngineAdapterTest : public testing::Test {
 protected:
  std::shared_ptr<UnifiedEngineAdapter> adapterFor(EngineType type) {
    engine = std::make_shared<RecordingEngine>(type);
    return UnifiedEngineAdapter::make(pool.executor(), engine, type, "en_US");
  }
  IoThreadPool pool{2};
  std::shared_ptr<RecordingEngine> engine;
};

TEST_F(UnifiedEngineAdapterTest, FinalizesAnEngineSessionOnlyOnce) {
  auto adapter = adapterFor(EngineType::appleSpeech);
  await(pool, adapter->startSession("s", 16000, 1));
  await(pool, adapter->finalizeSession("s", 2.5));
  await(pool, adapter->endSession("s"));
  ASSERT_EQ(engine->finalizes.size(), 1u);
  EXPECT_EQ(engine->finalizes[0].second, 2.5);

  // Started again, the session is no longer finalised: its end finalises with 8 s.
  await(pool, adapter->startSession("s", 16000, 1));
  await(pool, adapter->endSession("s"));
  ASSERT_EQ(engine->finalizes.size(), 2u);
  EXPECT_EQ(engine->finalizes[1].second, 8.0);
}

TEST_F(UnifiedEngineAdapterTest, AFailedEndStillClearsTheSession) {
  auto adapter = adapterFor(EngineType::appleSpeech);
  EngineStreamConfig stream;
  stream.language = "de-DE";
  await(pool, adapter->setStreamConfig(stream, "s"));
  engine->finalizeFails = true;
  EXPECT_EQ(sharedErrorOf([&] { await(pool, adapter->endSession("s")); }),
            sharedError(SharedError::Case::streamNotFound, "s"));
  // The stream's settings went with it.
  await(pool, adapter->startSession("s", 16000, 1));
  EXPECT_EQ(engine->starts.back().second.language, "en_US");
  await(pool, adapter->cancelSession("s"));
  EXPECT_EQ(engine->cancels, std::vector<std::string>{"s"});
}

TEST_F(UnifiedEngineAdapterTest, LanguageComesFromTheFirstSettingThatNamesOne) {
  auto adapter = adapterFor(EngineType::appleSpeech);
  EngineStreamConfig stream;
  stream.languages = std::vector<std::string>{"  ", " fr-FR "};
  stream.language = "de-DE";
  GlobalASRConfig global;
  global.primaryLanguage = "ja-JP";
  EngineStreamConfig blankStream;
  blankStream.languages = std::vector<std::string>{" "};
  blankStream.language = " ";

  const struct {
    const char* name;
    std::optional<EngineStreamConfig> stream;
    std::optional<GlobalASRConfig> global;
    std::string language;
  } kCases[] = {
      {"first non-blank of languages", stream, global, "fr-FR"},
      {"base configuration", blankStream, global, "ja-JP"},
      {"nothing set", std::nullopt, std::nullopt, "en_US"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    await(pool, adapter->setStreamConfig(c.stream, c.name));
    await(pool, adapter->setGlobalConfig(c.global, c.name));
    await(pool, adapter->startSession(c.name, 16000, 1));
    EXPECT_EQ(engine->starts.back().second.language, c.language);
    EXPECT_EQ(engine->starts.back().second.sampleRate, 16000);
    EXPECT_FALSE(engine->starts.back().second.asrAdvancedConfig);
  }
}

TEST_F(UnifiedEngineAdapterTest, TheAnalyserGetsTheNormalisedVocabularyAsContextualStrings) {
  auto adapter = adapterFor(EngineType::speechAnalyzer);
  ASRAdvancedConfig advanced;
  advanced.speechAnalyzer = SpeechAnalyzerAdvancedOptions{};
  advanced.speechAnalyzer->volatileResults = false;
  advanced.speechAnalyzer->contextualStrings = std::vector<std::string>{" Parlix ", "", "Parlix", "Tympan"};
  await(pool, adapter->setAdvancedConfig(advanced, "s"));
  await(pool, adapter->startSession("s", 16000, 1));
  const auto& sent = engine->starts.back().second.asrAdvancedConfig;
  ASSERT_TRUE(sent && sent->speechAnalyzer);
  EXPECT_EQ(sent->speechAnalyzer->volatileResults, false);
  EXPECT_EQ(sent->speechAnalyzer->contextualStrings, (std::vector<std::string>{"Parlix", "Tympan"}));

  // A record without analyser options gets ones whose switches are unset, carrying the
  // lexical terms of the analyser's context. The record was consumed by the start above.
  ASRAdvancedConfig withContext;
  ASREngineContextProjection context;
  context.fuels = {ASRContextFuel{"Nexilo"}, ASRContextFuel{" Parlix "}, ASRContextFuel{"Nexilo"}};
  withContext.engineContexts.emplace();
  withContext.engineContexts->emplace(std::string(EngineTypes::rawValue(EngineType::speechAnalyzer)), context);
  await(pool, adapter->setAdvancedConfig(withContext, "t"));
  await(pool, adapter->startSession("t", 16000, 1));
  const auto& bare = engine->starts.back().second.asrAdvancedConfig;
  ASSERT_TRUE(bare && bare->speechAnalyzer);
  EXPECT_FALSE(bare->speechAnalyzer->volatileResults);
  EXPECT_EQ(bare->speechAnalyzer->contextualStrings, (std::vector<std::string>{"Nexilo", "Parlix"}));
  await(pool, adapter->startSession("s", 16000, 1));
  EXPECT_FALSE(engine->starts.back().second.asrAdvancedConfig);
}

TEST_F(UnifiedEngineAdapterTest, CarriesRealSpeechThroughThePlatformRecogniser) {
  auto platformEngine = AppleSpeechAdapter::make(pool.executor(), "en-US", 5, test::grammarRecognizers());
  auto adapter = UnifiedEngineAdapter::make(pool.executor(), platformEngine, EngineType::appleSpeech, "en-US");
  EXPECT_TRUE(await(pool, adapter->isAvailable()));
  await(pool, adapter->startSession("s", 16000, 1));
  for (const auto& chunk : test::pcmChunks(test::synthesizeSpeech("hello world"))) {
    await(pool, adapter->processAudio("s", chunk));
  }
  const auto finalized = await(pool, adapter->finalizeSession("s", 10));
  ASSERT_TRUE(finalized.bestResult());
  EXPECT_EQ(finalized.bestResult()->text, "Hello world.");
  await(pool, adapter->endSession("s"));  // already finalised: nothing more is asked
}

}  // namespace
}  // namespace parlix
