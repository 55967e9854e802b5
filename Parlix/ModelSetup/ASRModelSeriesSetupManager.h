// The installer of one local speech-model series (Qwen3-ASR, Nemotron, Voxtral): which
// variants are on disk, which one is active, downloading, activating and deleting them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Parlix/ModelSetup/DownloadManager.h"
#include "Parlix/ModelSetup/ModelCardDataSource.h"
#include "Parlix/Settings/InterfaceLanguage.h"
#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/BackgroundTask.h"

namespace parlix {

// The disk-space refusal of an installation.
class ModelInstallError : public Error {
 public:
  using Error::Error;
};

// Main thread: every call, every published change. The shared instances (qwen3(),
// nemotron(), voxtral()) live for the process and check the disk when first used. A
// file counts as present when it has exactly its catalogue size (files of 1 MB or less
// need only exist) and, where the catalogue lists one, its SHA-256; an installation
// keeps such files, fetches the rest into partial files beside them, and only a file that
// passed those checks takes its name.
class ASRModelSeriesSetupManager : public ModelCardDataSource,
                                   public std::enable_shared_from_this<ASRModelSeriesSetupManager> {
 public:
  struct Services {
    std::shared_ptr<DownloadManager> downloads;
    std::function<awaitable<bool>()> shouldUseMirror;
    std::function<InterfaceLanguage()> interfaceLanguage;
    // Free bytes on the home folder's volume; throws the file system's error.
    std::function<int64_t()> availableCapacity;
    asio::any_io_executor mainExecutor;
    asio::any_io_executor workers;  // where files are read back
  };

  static std::shared_ptr<ASRModelSeriesSetupManager> make(const ASRModelSeries& series, std::string logTag,
                                                          std::string cardDisplayName, std::string cardShortDescription,
                                                          Services services);
  // The app's installers, on the process's downloader and main executor.
  static std::shared_ptr<ASRModelSeriesSetupManager> qwen3();
  static std::shared_ptr<ASRModelSeriesSetupManager> nemotron();
  static std::shared_ptr<ASRModelSeriesSetupManager> voxtral();
  static Services defaultServices();

  const ASRModelSeries& series() const { return series_; }
  const std::string& logTag() const { return logTag_; }
  const std::string& activeVariantID() const { return activeVariantID_; }
  const std::map<std::string, ModelSetupState>& variantStates() const { return variantStates_; }
  const std::set<std::string>& deletingVariantIDs() const { return deletingVariantIDs_; }
  ModelSetupState variantState(const std::string& id) const;
  bool modelAvailable() const { return state_.isReady(); }
  bool isInstalling(const std::string& id) const { return installationTasks_.count(id) > 0; }

  void selectVariant(const std::string& id, std::function<void()> onActivated = nullptr);
  void startInstallation(const std::string& id, bool activateOnSuccess, std::function<void()> onSuccess = nullptr);
  void cancelInstallation(const std::string& id);
  awaitable<void> deleteVariant(std::string id, bool force);
  bool activateVariant(const std::string& id);
  // Throws ModelInstallError ("磁盘空间不足：需要 %lld MB，当前可用 %lld MB") or the file
  // system's error.
  void ensureDiskSpace(const ASRModelVariant& variant) const;

  // ModelCardDataSource.
  ModelSetupState state() const override { return state_; }
  std::string cardDisplayName() const override { return cardDisplayName_; }
  std::string cardShortDescription() const override { return cardShortDescription_; }
  std::string cardSizeText() const override;
  std::vector<ModelInstallComponent> components() const override;
  std::string cardLocationText() const override;
  awaitable<void> checkInstallation() override;
  void startInstallation() override { startInstallation(activeVariantID_, false); }
  void cancelInstallation() override { cancelInstallation(activeVariantID_); }
  awaitable<void> uninstall() override;
  bool canUninstall() const override { return true; }
  [[nodiscard]] ChangeObservers::Token observe(ChangeObservers::Handler handler) override {
    return observers_.add(std::move(handler));
  }

 private:
  ASRModelSeriesSetupManager(const ASRModelSeries& series, std::string logTag, std::string cardDisplayName,
                             std::string cardShortDescription, Services services);
  awaitable<void> install(std::string id, bool activateOnSuccess, std::function<void()> onSuccess,
                          std::shared_ptr<BackgroundTask<void>> task);
  awaitable<void> installVariant(std::string id);
  void setVariantState(const std::string& id, ModelSetupState state);
  void recomputeState();
  void log(const std::string& message) const;
  void logError(const std::string& message) const;

  const ASRModelSeries& series_;
  const std::string logTag_;
  const std::string cardDisplayName_;
  const std::string cardShortDescription_;
  Services services_;
  ModelSetupState state_ = ModelSetupState::checking();
  std::string activeVariantID_;
  std::map<std::string, ModelSetupState> variantStates_;
  std::set<std::string> deletingVariantIDs_;
  std::map<std::string, std::shared_ptr<BackgroundTask<void>>> installationTasks_;
  ChangeObservers observers_;
};

}  // namespace parlix
