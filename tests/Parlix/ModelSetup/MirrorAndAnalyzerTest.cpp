// The hub-or-mirror choice (its rule, and real HEAD probes of loopback roots) and the
// speech analyser's card on a system that has no analyser.
#include <gtest/gtest.h>

#include "Parlix/ModelSetup/MirrorDetector.h"
#include "Parlix/ModelSetup/SpeechAnalyzerSetupManager.h"
#include "Platform/Net/EndpointPolicy.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/FakeServer.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::FakeRequest;

TEST(MirrorDetectorTest, TheMirrorOnlyWhenClearlyFasterOrTheHubIsSilent) {
  auto log = test::LogRecorder::install();
  struct Case {
    std::optional<double> hub;
    std::optional<double> mirror;
    bool useMirror;
  };
  const std::vector<Case> cases = {
      {0.100, 0.060, true},       {0.100, 0.080, false},     {1.0, 0.7, false},
      {1.0, 0.6999, true},        {std::nullopt, 0.2, true}, {std::nullopt, std::nullopt, true},
      {0.2, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MirrorDetector::decide(c.hub, c.mirror), c.useMirror)
        << c.hub.value_or(-1) << " vs " << c.mirror.value_or(-1);
  }
  EXPECT_EQ(log->count("[MirrorDetector] HF 测速: official=100ms, mirror=60ms, useMirror=true"), 1u);
  EXPECT_EQ(log->count("[MirrorDetector] HF 测速: official=1000ms, mirror=700ms, useMirror=false"), 1u);
  EXPECT_EQ(log->count("[MirrorDetector] HF 官方源不可达，使用镜像"), 1u);
  EXPECT_EQ(log->count("[MirrorDetector] HF 源均不可达，默认使用镜像"), 1u);
  EXPECT_EQ(log->count("[MirrorDetector] HF 镜像不可达，使用官方源"), 1u);
}

TEST(MirrorDetectorTest, ProbesCountSuccessAndRedirectAnswersOnly) {
  auto log = test::LogRecorder::install();
  fakes::FakeServer hub;
  fakes::FakeServer mirror;
  int status = 404;
  hub.onHttp("HEAD", "/", [&](const FakeRequest&) { return FakeReply::text(status, ""); });
  mirror.onHttp("HEAD", "/", [](const FakeRequest&) { return FakeReply::text(200, ""); });
  IoThreadPool pool(1);
  platform::HttpClient http(pool.executor());
  MirrorDetector detector(http);

  for (const int answer : {200, 204, 301, 399, 400, 404, 503}) {
    status = answer;
    const auto seconds = test::await(pool, detector.probeLatency(hub.httpUrl("")));
    EXPECT_EQ(seconds.has_value(), answer <= 399) << answer;
    EXPECT_LT(seconds.value_or(0), 5.0);
  }
  EXPECT_FALSE(test::await(pool, detector.probeLatency("not an address")));
  EXPECT_EQ(hub.requests().size(), 7u);
  EXPECT_EQ(hub.requests().front().method, "HEAD");

  // The hub refusing and the mirror answering: the mirror, from both roots' settings.
  status = 404;
  ASSERT_TRUE(platform::EndpointPolicy::setOverride(ModelHubHosts::kHub, hub.httpUrl("")));
  ASSERT_TRUE(platform::EndpointPolicy::setOverride(ModelHubHosts::kMirror, mirror.httpUrl("")));
  EXPECT_TRUE(test::await(pool, detector.shouldUseMirror()));
  EXPECT_EQ(log->count("[MirrorDetector] HF 官方源不可达，使用镜像"), 1u);
  EXPECT_EQ(mirror.requests().size(), 1u);
  platform::EndpointPolicy::setOverride(ModelHubHosts::kHub, std::nullopt);
  platform::EndpointPolicy::setOverride(ModelHubHosts::kMirror, std::nullopt);
  EXPECT_EQ(ModelHubHosts::hubRoot(), "https://huggingface.co");
  EXPECT_EQ(ModelHubHosts::mirrorRoot(), "https://hf-mirror.com");
}

struct AnalyzerRig {
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  asio::io_context main;
  std::set<ASREngine> stored;
  bool storeFails = false;
  bool recognizerUsable = true;
  int stores = 0;

  std::shared_ptr<SpeechAnalyzerSetupManager> make() {
    SpeechAnalyzerSetupManager::Services services;
    services.selectedEngines = [this]() -> awaitable<std::set<ASREngine>> { co_return stored; };
    services.storeSelectedEngines = [this](std::set<ASREngine> engines) -> awaitable<void> {
      ++stores;
      if (storeFails) throw std::runtime_error("the store is read-only");
      stored = std::move(engines);
      co_return;
    };
    services.analyzerUsable = [] { return false; };
    services.recognizerUsable = [this] { return recognizerUsable; };
    services.interfaceLanguage = [] { return InterfaceLanguage::simplifiedChinese; };
    services.mainExecutor = main.get_executor();
    return SpeechAnalyzerSetupManager::make(services);
  }
};

TEST(SpeechAnalyzerSetupManagerTest, WithoutAnAnalyzerTheCardSaysSoAndAnAnalyzerOnlyChoiceMovesToTheRecognizer) {
  AnalyzerRig rig;
  rig.stored = {ASREngine::speechAnalyzer};
  auto manager = rig.make();
  EXPECT_TRUE(std::holds_alternative<ModelSetupState::Checking>(manager->state().value()));
  rig.main.run();
  EXPECT_EQ(manager->state(), ModelSetupState::notInstalled());
  EXPECT_EQ(SpeechAnalyzerSetupManager::cachedAssetInstalled(), false);
  EXPECT_EQ(rig.stored, std::set{ASREngine::appleSpeech});
  EXPECT_EQ(rig.log->count("[SpeechAnalyzerSetup] Apple 引擎选中归一: speechAnalyzer -> appleSpeech"), 1u);
  EXPECT_FALSE(manager->canUninstall());
  EXPECT_EQ(manager->cardSizeText(), "由系统管理");
  EXPECT_EQ(manager->cardLocationText(), "由系统管理");

  // An installation does nothing; neither does a check of a kept selection.
  manager->startInstallation();
  rig.main.restart();
  rig.main.run();
  EXPECT_EQ(manager->state(), ModelSetupState::notInstalled());
  rig.stored = {ASREngine::speechAnalyzer, ASREngine::appleSpeech};
  asio::co_spawn(rig.main, manager->checkInstallation(), asio::detached);
  rig.main.restart();
  rig.main.run();
  EXPECT_EQ(rig.stores, 1);

  // A store that fails is logged and the check still ends.
  rig.stored = {ASREngine::speechAnalyzer};
  rig.storeFails = true;
  asio::co_spawn(rig.main, manager->checkInstallation(), asio::detached);
  rig.main.restart();
  rig.main.run();
  EXPECT_EQ(rig.log->count("[SpeechAnalyzerSetup] 引擎选中归一失败"), 1u);
  EXPECT_EQ(manager->state(), ModelSetupState::notInstalled());
}

TEST(SpeechAnalyzerSetupManagerTest, TheSelectionRuleSwitchesOnlyASingleEngineThatCannotRun) {
  using E = ASREngine;
  struct Case {
    std::set<E> selection;
    bool analyzer;
    bool recognizer;
    std::set<E> expected;
  };
  const std::vector<Case> cases = {
      {{E::appleSpeech}, true, false, {E::speechAnalyzer}},
      {{E::appleSpeech}, false, false, {E::appleSpeech}},
      {{E::speechAnalyzer}, false, true, {E::appleSpeech}},
      {{E::speechAnalyzer}, true, true, {E::speechAnalyzer}},
      {{E::speechAnalyzer, E::appleSpeech}, false, true, {E::speechAnalyzer, E::appleSpeech}},
      {{E::groq}, false, false, {E::groq}},
      {{}, true, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpeechAnalyzerSetupManager::normalizedAppleEngineSelection(c.selection, c.analyzer, c.recognizer),
              c.expected);
  }
}

}  // namespace
}  // namespace parlix
