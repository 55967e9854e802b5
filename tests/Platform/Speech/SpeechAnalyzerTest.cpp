// The analyser on synthesised speech, and its model inventory.
#include "Platform/Speech/SpeechAnalyzer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tools/Support/SpeechTestAudio.h"

namespace parlix::platform {
namespace {

using namespace std::chrono_literals;

// What one analysis delivered, in order. Any thread.
struct Delivery {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TranscriberResult> results;
  std::vector<std::string> events;  // "finalized", "finished"

  SpeechAnalyzer::Handlers handlers() {
    return {[this](const TranscriberResult& result) {
              std::lock_guard lock(mutex);
              results.push_back(result);
            },
            [this](const std::optional<SpeechError>& error) { note(error ? "failed" : "finished"); }};
  }
  void note(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  bool waitFor(size_t eventCount) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return events.size() >= eventCount; });
  }
};

std::vector<int16_t> twoCommands() {
  auto samples = test::synthesizeSpeech("go forward five meters", 0.5, 1.0);
  const auto second = test::synthesizeSpeech("open the settings window", 0.0, 0.3);
  samples.insert(samples.end(), second.begin(), second.end());
  return samples;
}

TEST(SpeechAnalyzerTest, ReportsVolatileThenFinalResultsWithTheirPlaceInTheAudio) {
  const auto samples = twoCommands();
  auto analyzer = SpeechAnalyzer::make("en-US", TranscriberOptions{.volatileResults = true}, test::kCommandGrammar);
  ASSERT_TRUE(analyzer);
  Delivery delivery;
  analyzer->start(delivery.handlers());
  for (auto chunk : test::chunks(samples)) analyzer->append(test::monoBuffer(chunk));
  analyzer->finalizeThroughEndOfInput([&](const std::optional<SpeechError>& error) {
    delivery.note(error ? "finalize failed" : "finalized");
  });
  ASSERT_TRUE(delivery.waitFor(2));

  std::lock_guard lock(delivery.mutex);
  EXPECT_EQ(delivery.events, (std::vector<std::string>{"finalized", "finished"}));
  std::vector<TranscriberResult> finals;
  size_t volatileBeforeFirstFinal = 0;
  for (const auto& result : delivery.results) {
    if (result.isFinal) {
      finals.push_back(result);
    } else if (finals.empty()) {
      ++volatileBeforeFirstFinal;
    }
  }
  EXPECT_GE(volatileBeforeFirstFinal, 2u);
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].text, "Go forward five meters.");
  EXPECT_EQ(finals[1].text, "Open the settings window.");
  // The first command is spoken from 0.5 s; the second starts after it and a 1 s pause.
  const double total = static_cast<double>(samples.size()) / 16000;
  ASSERT_TRUE(finals[0].rangeStart && finals[0].rangeEnd && finals[1].rangeStart && finals[1].rangeEnd);
  EXPECT_NEAR(*finals[0].rangeStart, 0.5, 0.25);
  EXPECT_GT(*finals[1].rangeStart, *finals[0].rangeEnd + 0.8);
  EXPECT_LE(*finals[1].rangeEnd, total);
  for (const auto& result : delivery.results) EXPECT_FALSE(result.confidence);
}

TEST(SpeechAnalyzerTest, WithoutVolatileResultsOnlyFinalsArrive) {
  auto analyzer = SpeechAnalyzer::make("en-US", TranscriberOptions{}, test::kCommandGrammar);
  Delivery delivery;
  analyzer->start(delivery.handlers());
  const auto samples = test::synthesizeSpeech("hello world");
  for (auto chunk : test::chunks(samples)) analyzer->append(test::monoBuffer(chunk));
  analyzer->finishInput();
  ASSERT_TRUE(delivery.waitFor(1));
  std::lock_guard lock(delivery.mutex);
  ASSERT_EQ(delivery.results.size(), 1u);
  EXPECT_TRUE(delivery.results[0].isFinal);
  EXPECT_EQ(delivery.results[0].text, "Hello world.");
}

TEST(SpeechAnalyzerTest, RefusesAudioBeforeStartAndInAnotherRate) {
  auto analyzer = SpeechAnalyzer::make("en-US", TranscriberOptions{});
  EXPECT_THROW(analyzer->append(test::monoBuffer(test::silence(0.1))), SpeechError);
  Delivery delivery;
  analyzer->start(delivery.handlers());
  EXPECT_THROW(analyzer->start(delivery.handlers()), SpeechError);
  EXPECT_THROW(analyzer->append(test::monoBuffer(test::silence(0.1), 8000)), SpeechError);
  analyzer->cancel();
}

TEST(SpeechAssetInventoryTest, InstalledModelsNeedNoRequestAndOthersSayWhy) {
  EXPECT_EQ(SpeechAssetInventory::supportedLocales(), std::vector<std::string>{"en-US"});
  EXPECT_EQ(SpeechAssetInventory::installedLocales(), std::vector<std::string>{"en-US"});
  EXPECT_EQ(SpeechAssetInventory::status("en_US"), AssetStatus::installed);
  EXPECT_EQ(SpeechAssetInventory::status("zh-CN"), AssetStatus::unsupported);
  EXPECT_EQ(SpeechAssetInventory::installationRequest("en-US"), nullptr);
  try {
    SpeechAssetInventory::installationRequest("zh-CN");
    FAIL() << "no model exists for zh-CN";
  } catch (const SpeechError& error) {
    EXPECT_EQ(error.code(), SpeechError::Code::unsupportedLocale);
  }
  EXPECT_FALSE(SpeechAnalyzer::make("zh-CN", TranscriberOptions{}));
}

}  // namespace
}  // namespace parlix::platform
