// The single-engine platform path: streams, chunks, the session limit and the sweeps.
#include "Tympan/Apple/AppleSpeechEngine.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/Tympan/Apple/AppleTestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::sharedError;
using test::sharedErrorOf;

class AppleSpeechEngineTest : public testing::Test {
 protected:
  std::shared_ptr<AppleSpeechEngine> engine(int limit = 5, double evictionIdleSeconds = 30) {
    return AppleSpeechEngine::make(pool.executor(), "en_US", limit, test::grammarRecognizers(), evictionIdleSeconds);
  }
  std::vector<AsrResult> push(const std::shared_ptr<AppleSpeechEngine>& e, const std::string& stream,
                              std::vector<uint8_t> chunk, bool isLast = false, std::string locale = "en-US") {
    return await(pool, e->recognize(stream, std::move(chunk), isLast, std::move(locale), std::nullopt));
  }
  static std::vector<uint8_t> speech100ms() { return test::pcmBytes(test::silence(0.1)); }

  IoThreadPool pool{2};
};

TEST_F(AppleSpeechEngineTest, RecognisesAStreamChunkByChunkAndEndsItOnTheLastChunk) {
  // Chunks come faster than real time here: load the decoder first, so that it catches up
  // within the grace of the last chunk.
  test::warmDecoder();
  auto e = engine();
  const auto chunks = test::pcmChunks(test::synthesizeSpeech("open the settings window"));
  std::vector<AsrResult> results;
  for (size_t i = 0; i < chunks.size(); ++i) {
    auto got = push(e, "s1", chunks[i], i + 1 == chunks.size());
    results.insert(results.end(), got.begin(), got.end());
  }
  EXPECT_EQ(e->sessionCount(), 0u);
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results.front().isPartial, true);
  // Results of earlier chunks arrive with later calls; the final one comes with the last.
  const auto& final = results.back();
  EXPECT_EQ(final.isPartial, false);
  EXPECT_EQ(final.text, "Open the settings window.");
  EXPECT_EQ(final.engineType, "apple_speech");
  EXPECT_EQ(final.confidence, 0.8);
  EXPECT_TRUE(await(pool, e->finalizeSession("s1")).empty());
}

TEST_F(AppleSpeechEngineTest, EmptyChunksAndUnknownStreams) {
  auto e = engine();
  EXPECT_TRUE(push(e, "s1", {}).empty());
  EXPECT_EQ(e->sessionCount(), 0u);
  EXPECT_EQ(sharedErrorOf([&] { push(e, "s1", {}, true); }), sharedError(SharedError::Case::streamNotFound, "s1"));
  EXPECT_EQ(sharedErrorOf([&] { await(pool, e->cancelSession("s1")); }),
            sharedError(SharedError::Case::streamNotFound, "s1"));

  // An odd chunk opens the stream but appends nothing.
  EXPECT_EQ(sharedErrorOf([&] { push(e, "s2", std::vector<uint8_t>(3201)); }),
            sharedError(SharedError::Case::audioInvalidFormat, "Data size not aligned to frame size"));
  EXPECT_EQ(e->sessionCount(), 1u);
  EXPECT_EQ(sharedErrorOf([&] { await(pool, e->startSession("s2", "en-US", std::nullopt)); }),
            sharedError(SharedError::Case::streamAlreadyExists, "s2"));
  await(pool, e->cancelSession("s2"));
  EXPECT_EQ(e->sessionCount(), 0u);
}

TEST_F(AppleSpeechEngineTest, AStreamThatFailedToStartStaysUntilItIsRemoved) {
  auto e = engine();
  EXPECT_EQ(sharedErrorOf([&] { push(e, "zh", speech100ms(), false, "zh-CN"); }),
            sharedError(SharedError::Case::asrEngineUnavailable, "SFSpeechRecognizer not available for locale: zh-CN"));
  EXPECT_EQ(sharedErrorOf([&] { push(e, "zh", speech100ms(), false, "zh-CN"); }),
            sharedError(SharedError::Case::streamInvalidState, "Session not active"));
  await(pool, e->cleanupStaleSessions(0));
  EXPECT_EQ(e->sessionCount(), 1u);
  EXPECT_TRUE(await(pool, e->finalizeSession("zh")).empty());
  EXPECT_EQ(e->sessionCount(), 0u);
}

TEST_F(AppleSpeechEngineTest, AtTheLimitOnlyDoneOrAbandonedSessionsMakeRoom) {
  auto e = engine(2, /*evictionIdleSeconds=*/0.3);
  push(e, "live", speech100ms());
  EXPECT_THROW(push(e, "failed", speech100ms(), false, "zh-CN"), SharedError);
  ASSERT_EQ(e->sessionCount(), 2u);
  const auto refused = sharedError(SharedError::Case::asrEngineUnavailable,
                                   "Too many concurrent speech recognition sessions (2/2); finish or cancel one "
                                   "before starting another");

  // The session that failed to start goes; the live one stays and keeps working.
  push(e, "new", speech100ms());
  EXPECT_EQ(e->sessionCount(), 2u);
  push(e, "live", speech100ms());

  // Both live now: the next stream is refused and nobody loses a session.
  EXPECT_EQ(sharedErrorOf([&] { push(e, "third", speech100ms()); }), refused);
  push(e, "live", speech100ms());
  push(e, "new", speech100ms());

  // A stream that stopped sending makes room once it has been quiet long enough.
  std::this_thread::sleep_for(200ms);
  push(e, "live", speech100ms());
  std::this_thread::sleep_for(200ms);
  push(e, "third", speech100ms());
  EXPECT_EQ(e->sessionCount(), 2u);
  push(e, "live", speech100ms());
  // The quiet stream's session is gone: its next chunk would open a new one, and is refused.
  EXPECT_EQ(sharedErrorOf([&] { push(e, "new", speech100ms()); }), refused);
}

TEST_F(AppleSpeechEngineTest, TheSweepCancelsOnlyIdleSessions) {
  auto e = engine();
  push(e, "idle", speech100ms());
  std::this_thread::sleep_for(150ms);
  push(e, "busy", speech100ms());
  await(pool, e->cleanupStaleSessions(0.1));
  EXPECT_EQ(e->sessionCount(), 1u);
  EXPECT_EQ(sharedErrorOf([&] { await(pool, e->cancelSession("idle")); }),
            sharedError(SharedError::Case::streamNotFound, "idle"));
  await(pool, e->cancelSession("busy"));
}

TEST_F(AppleSpeechEngineTest, AStartIsRefusedWithoutAuthorisation) {
  auto source = test::grammarRecognizers();
  source.authorizationStatus = [] { return platform::SpeechAuthorizationStatus::restricted; };
  auto e = AppleSpeechEngine::make(pool.executor(), "en_US", 5, source);
  EXPECT_EQ(sharedErrorOf([&] { await(pool, e->startSession("s", "en-US", std::nullopt)); }),
            sharedError(SharedError::Case::asrPermissionDenied, "Speech recognition not authorized"));
  EXPECT_EQ(e->sessionCount(), 0u);
}

}  // namespace
}  // namespace parlix
