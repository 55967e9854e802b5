// SpeechAnalyzerSetupManager: the check and the selection rule on a system without the
// speech analyser.
#include "Parlix/ModelSetup/SpeechAnalyzerSetupManager.h"

#include <atomic>

#include "Parlix/Settings/AppLocalization.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {

// -1 unknown, 0 missing, 1 installed.
std::atomic<int> gAssetInstalled{-1};

std::string rawValues(const std::set<ASREngine>& engines) {
  std::string out;
  for (const auto engine : engines) out += (out.empty() ? "" : ",") + std::string(ASREngines::rawValue(engine));
  return out;
}

}  // namespace

std::shared_ptr<SpeechAnalyzerSetupManager> SpeechAnalyzerSetupManager::make(Services services) {
  std::shared_ptr<SpeechAnalyzerSetupManager> manager(new SpeechAnalyzerSetupManager(std::move(services)));
  asio::co_spawn(manager->services_.mainExecutor, manager->checkInstallation(), logIfThrown("speech analyser check"));
  return manager;
}

std::optional<bool> SpeechAnalyzerSetupManager::cachedAssetInstalled() {
  const int value = gAssetInstalled.load();
  if (value < 0) return std::nullopt;
  return value == 1;
}

std::set<ASREngine> SpeechAnalyzerSetupManager::normalizedAppleEngineSelection(const std::set<ASREngine>& selection,
                                                                               bool analyzerAvailable,
                                                                               bool recognizerSupported) {
  if (selection == std::set{ASREngine::appleSpeech} && !recognizerSupported && analyzerAvailable) {
    return {ASREngine::speechAnalyzer};
  }
  if (selection == std::set{ASREngine::speechAnalyzer} && !analyzerAvailable && recognizerSupported) {
    return {ASREngine::appleSpeech};
  }
  return selection;
}

std::string SpeechAnalyzerSetupManager::cardShortDescription() const {
  return AppLocalization::string("本机系统不提供 Apple 语音分析器，无法下载它的语言模型；请选择其他识别引擎。",
                                 services_.interfaceLanguage());
}

std::string SpeechAnalyzerSetupManager::cardSizeText() const {
  return AppLocalization::string("由系统管理", services_.interfaceLanguage());
}

awaitable<void> SpeechAnalyzerSetupManager::normalizeEngineSelection() {
  auto self = shared_from_this();
  const std::set<ASREngine> selection = co_await services_.selectedEngines();
  const auto normalized =
      normalizedAppleEngineSelection(selection, services_.analyzerUsable(), services_.recognizerUsable());
  if (normalized == selection) co_return;
  std::exception_ptr failure;
  try {
    co_await services_.storeSelectedEngines(normalized);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    AppLogger::app().error("[SpeechAnalyzerSetup] 引擎选中归一失败", failure);
    co_return;
  }
  AppLogger::app().info(
      "[SpeechAnalyzerSetup] Apple 引擎选中归一: " + rawValues(selection) + " -> " + rawValues(normalized),
      LogTier::p0);
}

awaitable<void> SpeechAnalyzerSetupManager::checkInstallation() {
  if (state_.isInProgress()) co_return;
  auto self = shared_from_this();
  co_await normalizeEngineSelection();
  state_ = ModelSetupState::checking();
  observers_.notify();
  // No analyser here, so no asset: the same answer as a system too old for one.
  state_ = ModelSetupState::notInstalled();
  gAssetInstalled = 0;
  observers_.notify();
}

void SpeechAnalyzerSetupManager::startInstallation() {
  if (state_.isInProgress()) return;
  installationTask_ = BackgroundTask<void>::make();
  installationTask_->start(services_.mainExecutor, []() -> awaitable<void> { co_return; }());
}

void SpeechAnalyzerSetupManager::cancelInstallation() {
  if (installationTask_) installationTask_->cancel();
}

}  // namespace parlix
