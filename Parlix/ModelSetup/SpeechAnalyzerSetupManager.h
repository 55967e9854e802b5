// The language assets of the system speech analyser, as a model card. This system has no
// speech analyser: the card says so, an installation does nothing, and a recognition
// choice of the analyser alone is switched to the on-device recogniser when that runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Parlix/ModelSetup/ModelCardDataSource.h"
#include "Parlix/Settings/ASREngine.h"
#include "Parlix/Settings/InterfaceLanguage.h"
#include "Shared/Foundation/BackgroundTask.h"

namespace parlix {

// Main thread; one shared instance in the app.
class SpeechAnalyzerSetupManager : public ModelCardDataSource,
                                   public std::enable_shared_from_this<SpeechAnalyzerSetupManager> {
 public:
  struct Services {
    // The stored selection of recognition engines, and its update.
    std::function<awaitable<std::set<ASREngine>>()> selectedEngines;
    std::function<awaitable<void>(std::set<ASREngine>)> storeSelectedEngines;
    std::function<bool()> analyzerUsable;    // this system: never
    std::function<bool()> recognizerUsable;  // the on-device recogniser's model is installed
    std::function<InterfaceLanguage()> interfaceLanguage;
    asio::any_io_executor mainExecutor;
  };

  static std::shared_ptr<SpeechAnalyzerSetupManager> make(Services services);
  // Whether the analyser's asset for the recognition language is installed, as the last
  // check found; nullopt before any. The engine rules read it.
  static std::optional<bool> cachedAssetInstalled();
  // A selection of exactly one platform engine that cannot run becomes the other one when
  // that one can; every other selection is kept.
  static std::set<ASREngine> normalizedAppleEngineSelection(const std::set<ASREngine>& selection,
                                                            bool analyzerAvailable, bool recognizerSupported);

  ModelSetupState state() const override { return state_; }
  std::string cardDisplayName() const override { return "Apple 语音分析器语言模型"; }
  std::string cardShortDescription() const override;
  std::string cardSizeText() const override;
  std::vector<ModelInstallComponent> components() const override { return components_; }
  std::string cardLocationText() const override { return cardSizeText(); }
  awaitable<void> checkInstallation() override;
  void startInstallation() override;
  void cancelInstallation() override;
  awaitable<void> uninstall() override { co_return; }
  bool canUninstall() const override { return false; }
  [[nodiscard]] ChangeObservers::Token observe(ChangeObservers::Handler handler) override {
    return observers_.add(std::move(handler));
  }

 private:
  explicit SpeechAnalyzerSetupManager(Services services) : services_(std::move(services)) {}
  awaitable<void> normalizeEngineSelection();

  Services services_;
  ModelSetupState state_ = ModelSetupState::checking();
  std::vector<ModelInstallComponent> components_;
  std::shared_ptr<BackgroundTask<void>> installationTask_;
  ChangeObservers observers_;
};

}  // namespace parlix
