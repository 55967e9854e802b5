// The analyser behind the unified engine contract: model checks, the session limit and
// the outcome of a finalize.
#include "Tympan/Apple/SpeechAnalyzerAdapter.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/Tympan/Apple/AppleTestSupport.h"
#include "tests/Tympan/Apple/ScriptedAnalyzer.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::sharedError;
using test::sharedErrorOf;
using Kind = FinalizeResult::Status::Kind;

// A download that finishes when the test says so.
class ScriptedDownload : public platform::AssetInstallationRequest {
 public:
  double fractionCompleted() const override { return 0.5; }
  void downloadAndInstall(platform::SpeechAnalyzer::Completion done) override { done(failure); }
  std::optional<platform::SpeechError> failure;
};

class SpeechAnalyzerAdapterTest : public testing::Test {
 protected:
  // The inventory knows en-US (installed) and de-DE (downloadable); nothing else.
  SpeechAnalyzerSource scriptedSource() {
    return {
        [] { return std::vector<std::string>{"en-US", "de-DE"}; },
        [] { return std::vector<std::string>{"en-US"}; },
        [this](const std::string& locale) {
          std::lock_guard lock(mutex);
          inventoryCalls.push_back("status " + locale);
          if (locale == "en_US") return platform::AssetStatus::installed;
          return locale == "de-DE" ? platform::AssetStatus::supported : platform::AssetStatus::unsupported;
        },
        [this](const std::string& locale) -> std::shared_ptr<platform::AssetInstallationRequest> {
          std::lock_guard lock(mutex);
          inventoryCalls.push_back("request " + locale);
          if (locale == "de-DE") {
            if (!download) {
              throw platform::SpeechError(platform::SpeechError::Code::modelNotInstalled,
                                          "The speech model for de-DE is not installed; install the package x");
            }
            return download;
          }
          return nullptr;
        },
        [this](const std::string&, const platform::TranscriberOptions&) {
          std::lock_guard lock(mutex);
          analyzers.push_back(std::make_shared<test::ScriptedAnalyzer>());
          return analyzers.back();
        },
    };
  }
  std::shared_ptr<SpeechAnalyzerAdapter> adapter(int limit = 5, double evictionIdleSeconds = 30) {
    return SpeechAnalyzerAdapter::make(pool.executor(), limit, scriptedSource(), evictionIdleSeconds);
  }
  void start(const std::shared_ptr<SpeechAnalyzerAdapter>& a, const std::string& id, std::string language = "en-US") {
    await(pool, a->startSession(id, RecognitionConfig{std::move(language), 16000, 1, std::nullopt}));
  }
  void push(const std::shared_ptr<SpeechAnalyzerAdapter>& a, const std::string& id) {
    await(pool, a->pushAudio(id, test::pcmBytes(test::silence(0.1))));
  }

  IoThreadPool pool{2};
  std::mutex mutex;
  std::vector<std::string> inventoryCalls;
  std::vector<std::shared_ptr<test::ScriptedAnalyzer>> analyzers;
  std::shared_ptr<ScriptedDownload> download;
};

TEST_F(SpeechAnalyzerAdapterTest, TranscribesSpeechAndMarksTheSessionFinal) {
  auto source = SpeechAnalyzerSource::system();
  source.makeAnalyzer = [](const std::string& locale, const platform::TranscriberOptions& options) {
    return platform::SpeechAnalyzer::make(locale, options, test::kCommandGrammar);
  };
  auto a = SpeechAnalyzerAdapter::make(pool.executor(), 5, source);
  EXPECT_TRUE(await(pool, a->isAvailable()));
  start(a, "session-1");
  for (const auto& chunk : test::pcmChunks(test::synthesizeSpeech("go backward three meters"))) {
    await(pool, a->pushAudio("session-1", chunk));
  }
  const auto finalized = await(pool, a->finalize("session-1", 0));
  EXPECT_EQ(finalized.status.kind, Kind::complete);
  ASSERT_FALSE(finalized.results.empty());
  const auto& last = finalized.results.back();
  EXPECT_EQ(last.text, "Go backward three meters.");
  EXPECT_EQ(last.metadata->at("raw_is_session_final"), "true");
  EXPECT_EQ(a->sessionCount(), 0u);

  EXPECT_EQ(sharedErrorOf([&] { start(a, "zh", "zh-CN"); }),
            sharedError(SharedError::Case::asrEngineUnavailable, "Locale not supported by SpeechAnalyzer: zh-CN"));
}

TEST_F(SpeechAnalyzerAdapterTest, ModelsAreCheckedBeforeASessionStarts) {
  auto a = adapter();
  start(a, "installed");
  EXPECT_TRUE(inventoryCalls.empty());
  // Written differently from the installed locale: asked about, and nothing to install.
  start(a, "underscore", "en_US");
  EXPECT_EQ(inventoryCalls, (std::vector<std::string>{"status en_US", "request en_US"}));

  EXPECT_EQ(sharedErrorOf([&] { start(a, "unknown", "xx-YY"); }),
            sharedError(SharedError::Case::asrEngineUnavailable, "Locale not supported by SpeechAnalyzer: xx-YY"));
  EXPECT_EQ(sharedErrorOf([&] { start(a, "german", "de-DE"); }),
            sharedError(SharedError::Case::asrEngineUnavailable,
                        "The speech model for de-DE is not installed; install the package x"));
  EXPECT_EQ(a->sessionCount(), 2u);

  download = std::make_shared<ScriptedDownload>();
  download->failure = platform::SpeechError(platform::SpeechError::Code::modelLoadFailed, "disk full");
  EXPECT_EQ(sharedErrorOf([&] { start(a, "german", "de-DE"); }),
            sharedError(SharedError::Case::asrEngineUnavailable, "disk full"));
  download->failure.reset();
  start(a, "german", "de-DE");
  EXPECT_EQ(a->sessionCount(), 3u);
}

TEST_F(SpeechAnalyzerAdapterTest, ASecondStartOfALiveIdChangesNothing) {
  auto a = adapter();
  start(a, "s");
  start(a, "s", "de-DE");
  EXPECT_EQ(analyzers.size(), 1u);
  EXPECT_TRUE(inventoryCalls.empty());
}

TEST_F(SpeechAnalyzerAdapterTest, AtTheLimitLiveSessionsStayAndIdleOnesMakeRoom) {
  auto a = adapter(2, /*evictionIdleSeconds=*/0.3);
  start(a, "meeting");
  start(a, "dictation");
  // Refused before the model is looked at, whatever the locale.
  EXPECT_EQ(sharedErrorOf([&] { start(a, "third", "xx-YY"); }),
            sharedError(SharedError::Case::asrEngineUnavailable,
                        "Too many concurrent speech recognition sessions (2/2); finish or cancel one before "
                        "starting another"));
  EXPECT_TRUE(inventoryCalls.empty());
  std::this_thread::sleep_for(200ms);
  push(a, "meeting");
  std::this_thread::sleep_for(200ms);
  start(a, "third");
  EXPECT_TRUE(analyzers[1]->cancelled);
  EXPECT_FALSE(analyzers[0]->cancelled);
  push(a, "meeting");
  EXPECT_EQ(sharedErrorOf([&] { push(a, "dictation"); }), sharedError(SharedError::Case::streamNotFound, "dictation"));
}

TEST_F(SpeechAnalyzerAdapterTest, FinalizeIsCompleteWithAFinalAndFailedWithNothing) {
  auto a = adapter();
  start(a, "spoken");
  analyzers[0]->emit("Hello", false);
  const auto complete = await(pool, a->finalize("spoken", 0));
  EXPECT_EQ(complete.status.kind, Kind::complete);
  ASSERT_EQ(complete.results.size(), 1u);
  EXPECT_EQ(complete.results[0].metadata->at("raw_is_session_final"), "true");

  start(a, "silent");
  const auto failed = await(pool, a->finalize("silent", 30));
  EXPECT_EQ(failed.status.kind, Kind::failed);
  EXPECT_EQ(sharedErrorOf([&] { std::rethrow_exception(failed.status.error); }),
            sharedError(SharedError::Case::asrEngineUnavailable, "No results received from SpeechAnalyzer"));
  EXPECT_EQ(sharedErrorOf([&] { await(pool, a->finalize("silent", 1)); }),
            sharedError(SharedError::Case::streamNotFound, "silent"));
  await(pool, a->cancel("silent"));  // gone already: nothing happens
  EXPECT_EQ(a->sessionCount(), 0u);
}

}  // namespace
}  // namespace parlix
