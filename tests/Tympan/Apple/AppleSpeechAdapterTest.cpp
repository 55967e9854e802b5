// The platform recogniser behind the unified engine contract, on real speech.
#include "Tympan/Apple/AppleSpeechAdapter.h"

#include <gtest/gtest.h>

#include "tests/Tympan/Apple/AppleTestSupport.h"

namespace parlix {
namespace {

using test::await;
using test::sharedError;
using test::sharedErrorOf;
using Kind = FinalizeResult::Status::Kind;

class AppleSpeechAdapterTest : public testing::Test {
 protected:
  std::shared_ptr<AppleSpeechAdapter> adapter(int limit = 5) {
    return AppleSpeechAdapter::make(pool.executor(), "en-US", limit, test::grammarRecognizers());
  }
  void start(const std::shared_ptr<AppleSpeechAdapter>& a, const std::string& id, std::string language = "en-US") {
    await(pool, a->startSession(id, RecognitionConfig{std::move(language), 16000, 1, std::nullopt}));
  }
  // All of `text` as one push, so every result of it is still buffered at finalize.
  void pushWhole(const std::shared_ptr<AppleSpeechAdapter>& a, const std::string& id, const std::vector<int16_t>& samples) {
    EXPECT_TRUE(await(pool, a->pushAudio(id, test::pcmBytes(samples))).empty());
  }

  IoThreadPool pool{2};
};

TEST_F(AppleSpeechAdapterTest, PushesReturnWhatArrivedAndFinalizeEndsComplete) {
  auto a = adapter();
  EXPECT_TRUE(await(pool, a->isAvailable()));
  start(a, "session-1");
  std::vector<RecognitionResult> results;
  for (const auto& chunk : test::pcmChunks(test::synthesizeSpeech("go backward three meters"))) {
    auto got = await(pool, a->pushAudio("session-1", chunk));
    results.insert(results.end(), got.begin(), got.end());
  }
  const auto finalized = await(pool, a->finalize("session-1", 10));
  EXPECT_EQ(finalized.status.kind, Kind::complete);
  EXPECT_EQ(finalized.engineType, EngineType::appleSpeech);
  results.insert(results.end(), finalized.results.begin(), finalized.results.end());
  ASSERT_GE(results.size(), 2u);
  EXPECT_FALSE(results.front().isFinal);
  EXPECT_TRUE(results.back().isFinal);
  EXPECT_EQ(results.back().text, "Go backward three meters.");
  EXPECT_EQ(results.back().engineType, EngineType::appleSpeech);
  EXPECT_EQ(results.back().confidence, 0.8);
  EXPECT_EQ(a->sessionCount(), 0u);
  EXPECT_EQ(sharedErrorOf([&] { await(pool, a->finalize("session-1", 1)); }),
            sharedError(SharedError::Case::streamNotFound, "session-1"));
}

TEST_F(AppleSpeechAdapterTest, FinalizeWithoutAFinalIsPartialWithResultsAndFailedWithout) {
  auto a = adapter();
  // An unfinished command of the grammar: partial words, then no sentence at the end.
  start(a, "unfinished");
  pushWhole(a, "unfinished", test::synthesizeSpeech("open the"));
  const auto partial = await(pool, a->finalize("unfinished", 10));
  EXPECT_EQ(partial.status.kind, Kind::partial);
  EXPECT_EQ(partial.status.reason.rfind("Timeout waiting for final result after ", 0), 0u) << partial.status.reason;
  ASSERT_FALSE(partial.results.empty());
  EXPECT_FALSE(partial.results.back().isFinal);

  start(a, "silent");
  pushWhole(a, "silent", test::silence(0.5));
  const auto failed = await(pool, a->finalize("silent", 8));
  EXPECT_EQ(failed.status.kind, Kind::failed);
  EXPECT_TRUE(failed.results.empty());
  EXPECT_EQ(sharedErrorOf([&] { std::rethrow_exception(failed.status.error); }),
            sharedError(SharedError::Case::asrRecognitionFailed, "No results received within 8.0s"));
  EXPECT_EQ(a->sessionCount(), 0u);
}

TEST_F(AppleSpeechAdapterTest, StartsPushesAndCancelsOnlyWhatItHolds) {
  auto a = adapter();
  EXPECT_EQ(sharedErrorOf([&] { start(a, "zh", "zh-CN"); }),
            sharedError(SharedError::Case::asrEngineUnavailable, "SFSpeechRecognizer not available for locale: zh-CN"));
  EXPECT_EQ(a->sessionCount(), 0u);
  EXPECT_EQ(sharedErrorOf([&] { await(pool, a->pushAudio("zh", test::pcmBytes(test::silence(0.1)))); }),
            sharedError(SharedError::Case::streamNotFound, "zh"));

  start(a, "s");
  EXPECT_EQ(sharedErrorOf([&] { start(a, "s"); }), sharedError(SharedError::Case::streamAlreadyExists, "s"));
  EXPECT_EQ(sharedErrorOf([&] { await(pool, a->pushAudio("s", {})); }),
            sharedError(SharedError::Case::audioInvalidFormat, "Empty audio data"));
  EXPECT_EQ(sharedErrorOf([&] { await(pool, a->pushAudio("s", std::vector<uint8_t>(3))); }),
            sharedError(SharedError::Case::audioInvalidFormat, "Data size not aligned to frame size"));
  await(pool, a->pushAudio("s", test::pcmBytes(test::silence(0.1))));
  await(pool, a->cancel("s"));
  await(pool, a->cancel("never-started"));
  EXPECT_EQ(a->sessionCount(), 0u);
}

TEST_F(AppleSpeechAdapterTest, AtTheLimitALiveSessionIsNeverCancelledForANewOne) {
  auto a = adapter(2);
  start(a, "meeting");
  start(a, "dictation");
  EXPECT_EQ(sharedErrorOf([&] { start(a, "third"); }),
            sharedError(SharedError::Case::asrEngineUnavailable,
                        "Too many concurrent speech recognition sessions (2/2); finish or cancel one before "
                        "starting another"));
  await(pool, a->pushAudio("meeting", test::pcmBytes(test::silence(0.1))));
  await(pool, a->pushAudio("dictation", test::pcmBytes(test::silence(0.1))));
  await(pool, a->cancel("dictation"));
  start(a, "third");
  EXPECT_EQ(a->sessionCount(), 2u);
}

TEST_F(AppleSpeechAdapterTest, UnavailableWithoutARecogniserOrAuthorisation) {
  auto source = test::grammarRecognizers();
  EXPECT_FALSE(await(pool, AppleSpeechAdapter::make(pool.executor(), "zh-CN", 5, source)->isAvailable()));
  source.authorizationStatus = [] { return platform::SpeechAuthorizationStatus::notDetermined; };
  auto a = AppleSpeechAdapter::make(pool.executor(), "en-US", 5, source);
  EXPECT_FALSE(await(pool, a->checkAvailability()));
  EXPECT_EQ(sharedErrorOf([&] { start(a, "s"); }),
            sharedError(SharedError::Case::asrPermissionDenied, "Speech recognition not authorized"));
}

}  // namespace
}  // namespace parlix
