// One recognition session on the platform recogniser, on real speech.
#include "Tympan/Apple/SpeechRecognitionSession.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "Tympan/Apple/PCMBufferConversion.h"
#include "tests/Tympan/Apple/AppleTestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::sharedError;
using test::sharedErrorOf;

// Results the session hands to its callback. Any thread.
struct Collected {
  std::mutex mutex;
  std::vector<AsrResult> results;
  SpeechRecognitionSession::ResultCallback callback() {
    return [this](const AsrResult& result) {
      std::lock_guard lock(mutex);
      results.push_back(result);
    };
  }
  std::vector<AsrResult> all() {
    std::lock_guard lock(mutex);
    return results;
  }
};

class SpeechRecognitionSessionTest : public testing::Test {
 protected:
  std::shared_ptr<SpeechRecognitionSession> session(std::string locale = "en-US",
                                                    std::optional<AppleSpeechAdvancedOptions> options = std::nullopt,
                                                    SpeechRecognizerSource source = test::grammarRecognizers()) {
    return SpeechRecognitionSession::make(pool.executor(), "stream-0123456789", std::move(locale), std::move(options),
                                          std::move(source));
  }

  void append(const std::shared_ptr<SpeechRecognitionSession>& session, const std::vector<int16_t>& samples) {
    for (const auto& chunk : test::pcmChunks(samples)) await(pool, session->appendAudio(makePCMBuffer(chunk, 16000, 1)));
  }

  IoThreadPool pool{2};
  Collected collected;
};

TEST_F(SpeechRecognitionSessionTest, StreamsPartialsThenTheFinalSentence) {
  auto s = session();
  await(pool, s->start(collected.callback()));
  append(s, test::synthesizeSpeech("go forward five meters"));
  await(pool, s->finish());
  ASSERT_TRUE(await(pool, s->awaitFinalOrTimeout(10)));
  // Once the final has arrived, a wait answers at once.
  EXPECT_TRUE(await(pool, s->awaitFinalOrTimeout(0)));

  const auto results = collected.all();
  ASSERT_GE(results.size(), 2u);
  for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_EQ(results[i].isPartial, true);
  EXPECT_EQ(results.back().isPartial, false);
  EXPECT_EQ(results.back().text, "Go forward five meters.");
  for (const auto& result : results) {
    EXPECT_EQ(result.streamId, "stream-0123456789");
    EXPECT_EQ(result.confidence, 0.8);
    EXPECT_FALSE(result.engineType || result.tMs || result.durationMs || result.metadata || result.utteranceId);
  }
}

TEST_F(SpeechRecognitionSessionTest, StartRefusals) {
  const auto denied = SpeechRecognizerSource{[] { return platform::SpeechAuthorizationStatus::denied; },
                                             test::grammarRecognizers().makeRecognizer};
  const auto missingModel = SpeechRecognizerSource{
      &platform::SpeechRecognizer::authorizationStatus, [](const std::string&) {
        auto model = *platform::SpeechModelCatalog::forLocale("en-US");
        model.acousticModel = "/nonexistent";
        return std::make_shared<platform::SpeechRecognizer>(model, std::nullopt);
      }};
  const auto unavailable = SharedError::Case::asrEngineUnavailable;
  EXPECT_EQ(sharedErrorOf([&] { await(pool, session("en-US", {}, denied)->start({})); }),
            sharedError(SharedError::Case::asrPermissionDenied, "Speech recognition not authorized: 1"));
  EXPECT_EQ(sharedErrorOf([&] { await(pool, session("zh-CN")->start({})); }),
            sharedError(unavailable, "SFSpeechRecognizer not available for locale: zh-CN"));
  EXPECT_EQ(sharedErrorOf([&] { await(pool, session("en-US", {}, missingModel)->start({})); }),
            sharedError(unavailable, "SFSpeechRecognizer not available (may require network)"));

  auto s = session();
  EXPECT_EQ(sharedErrorOf([&] { await(pool, s->appendAudio(test::monoBuffer(test::silence(0.1)))); }),
            sharedError(SharedError::Case::streamInvalidState, "Session not active"));
  await(pool, s->start({}));
  EXPECT_EQ(sharedErrorOf([&] { await(pool, s->start({})); }),
            sharedError(SharedError::Case::streamAlreadyExists, "stream-0123456789"));
  EXPECT_EQ(sharedErrorOf([&] { await(pool, s->appendAudio(test::monoBuffer(test::silence(0.1), 44100))); }),
            sharedError(SharedError::Case::audioInvalidFormat,
                        "Audio at 44100 Hz cannot be recognised; speech recognition takes 16000 Hz audio"));
}

TEST_F(SpeechRecognitionSessionTest, FinalWaitEndsFalseOnTimeoutCancelErrorOrASecondWaiter) {
  // Never started: false at once.
  EXPECT_FALSE(await(pool, session()->awaitFinalOrTimeout(30)));

  // Audio not ended: no final; a negative time-out waits nothing; a later wait waits again.
  auto open = session();
  await(pool, open->start({}));
  EXPECT_FALSE(await(pool, open->awaitFinalOrTimeout(-5)));
  EXPECT_FALSE(await(pool, open->awaitFinalOrTimeout(0.05)));

  // A second waiter is turned away while the first keeps waiting; cancel ends the first.
  auto first = asio::co_spawn(pool.executor(), open->awaitFinalOrTimeout(30), asio::use_future);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(await(pool, open->awaitFinalOrTimeout(30)));
  EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
  await(pool, open->cancel());
  ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(await(pool, open->awaitFinalOrTimeout(30)));

  // A recogniser error (silence has no words) ends the wait false, and later waits at once.
  auto silent = session();
  await(pool, silent->start({}));
  append(silent, test::silence(0.5));
  await(pool, silent->finish());
  EXPECT_FALSE(await(pool, silent->awaitFinalOrTimeout(10)));
  EXPECT_FALSE(await(pool, silent->awaitFinalOrTimeout(30)));
}

TEST_F(SpeechRecognitionSessionTest, AnUpdateWithAnErrorDeliversNoTextAndAnEmptyOneNothing) {
  auto s = session();
  await(pool, s->start(collected.callback()));
  // The recogniser has no audio, so the test thread stands in for the queue here.
  s->handleRecognitionUpdate("hello", true, "The operation couldn't be completed");
  s->handleRecognitionUpdate(std::nullopt, false, std::nullopt);
  EXPECT_TRUE(collected.all().empty());
  EXPECT_FALSE(await(pool, s->awaitFinalOrTimeout(30)));
  s->handleRecognitionUpdate("hello", true, std::nullopt);
  EXPECT_EQ(collected.all().size(), 1u);
  EXPECT_TRUE(await(pool, s->awaitFinalOrTimeout(30)));
}

TEST_F(SpeechRecognitionSessionTest, StaleOnlyAfterActivity) {
  auto s = session();
  await(pool, s->start({}));
  EXPECT_FALSE(await(pool, s->isStale(0)));
  append(s, test::silence(0.1));
  EXPECT_FALSE(await(pool, s->isStale(300)));
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(await(pool, s->isStale(0.05)));
}

TEST(SpeechRecognitionSessionRulesTest, ChineseLanguagesPreferServerRecognition) {
  for (const char* id : {"zh-CN", "zh_Hant_TW", "yue-CN", "wuu-CN", "ZH", "-zh"}) {
    EXPECT_TRUE(SpeechRecognitionSession::isChineseLanguageIdentifier(id)) << id;
  }
  for (const char* id : {"en-US", "zha", "", "en-zh"}) {
    EXPECT_FALSE(SpeechRecognitionSession::isChineseLanguageIdentifier(id)) << id;
  }
}

TEST(SpeechRecognitionSessionRulesTest, RequestSettingsFollowTheOptions) {
  using Settings = SpeechRecognitionSession::RequestSettings;
  AppleSpeechAdvancedOptions noFlag;
  AppleSpeechAdvancedOptions required;
  required.requiresOnDeviceRecognition = true;
  AppleSpeechAdvancedOptions server;
  server.requiresOnDeviceRecognition = false;
  server.taskHint = AppleSpeechTaskHint::search;
  server.addsPunctuation = false;
  const struct {
    const char* name;
    std::optional<AppleSpeechAdvancedOptions> options;
    bool prefers;
    bool supports;
    bool onDevice;
    AppleSpeechTaskHint hint;
    bool punctuation;
  } kCases[] = {
      {"absent, English", std::nullopt, true, true, true, AppleSpeechTaskHint::dictation, true},
      {"absent, Chinese", std::nullopt, false, true, false, AppleSpeechTaskHint::dictation, true},
      {"no flag, no support", noFlag, true, false, false, AppleSpeechTaskHint::dictation, true},
      {"required", required, false, true, true, AppleSpeechTaskHint::dictation, true},
      {"not required", server, true, true, false, AppleSpeechTaskHint::search, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto settings = SpeechRecognitionSession::configureRequest(c.options, c.prefers, c.supports, "en-US");
    EXPECT_EQ(settings, (Settings{c.onDevice, c.hint, c.punctuation, {}}));
  }
  EXPECT_EQ(sharedErrorOf([&] { SpeechRecognitionSession::configureRequest(required, true, false, "xx-YY"); }),
            sharedError(SharedError::Case::asrEngineUnavailable,
                        "On-device speech recognition is unavailable for locale: xx-YY"));
}

TEST(SpeechRecognitionSessionRulesTest, ContextualStringsAreNormalisedAndCappedAtAHundred) {
  AppleSpeechAdvancedOptions options;
  options.contextualStrings.emplace();
  // Every seventh a blank; from the 120th on, repeats of earlier terms.
  for (int i = 0; i < 150; ++i) {
    options.contextualStrings->push_back(i % 7 == 0 ? " \n" : " term" + std::to_string(i % 120) + " ");
  }
  const auto terms = SpeechRecognitionSession::configureRequest(options, true, true, "en-US").contextualStrings;
  ASSERT_EQ(terms.size(), 100u);
  EXPECT_EQ(terms.front(), "term1");
  EXPECT_EQ(terms[6], "term8");
  EXPECT_EQ(terms.back(), "term116");
}

}  // namespace
}  // namespace parlix
