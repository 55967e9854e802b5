// ASRModelSeriesSetupManager: the installation check, installations with their disk,
// mirror and file steps, activation, cancellation and deletion.
#include "Parlix/ModelSetup/ASRModelSeriesSetupManager.h"

#include <sys/statvfs.h>

#include <fmt/format.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <cerrno>
#include <system_error>

#include "Parlix/ModelSetup/MirrorDetector.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Foundation/Offload.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

constexpr int64_t kSizeCheckedAbove = 1'000'000;
constexpr int64_t kMinimumFreeBytes = 838'860'800;  // 800 MiB
constexpr const char* kDownloadPhase = "下载模型文件...";
constexpr double kPrimaryBudgetSeconds = 20;

// What a file of the catalogue must be to count as present.
FileExpectation expectationFor(const ASRModelVariant& variant, const std::string& name) {
  FileExpectation expected;
  const int64_t bytes = variant.files.at(name);
  // Small files carry approximate sizes in the catalogue: their presence is what counts.
  if (bytes > kSizeCheckedAbove) expected.bytes = bytes;
  if (const auto digest = variant.sha256.find(name); digest != variant.sha256.end() && !digest->second.empty()) {
    expected.sha256 = digest->second;
  }
  return expected;
}

int64_t homeVolumeCapacity() {
  struct statvfs volume {};
  if (::statvfs(platform::Paths::home().c_str(), &volume) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read the free space of the home folder");
  }
  return static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
}

std::shared_ptr<ASRModelSeriesSetupManager> sharedInstaller(const ASRModelSeries& series, const char* tag,
                                                            const char* name, const char* description) {
  return ASRModelSeriesSetupManager::make(series, tag, name, description,
                                          ASRModelSeriesSetupManager::defaultServices());
}

}  // namespace

ASRModelSeriesSetupManager::Services ASRModelSeriesSetupManager::defaultServices() {
  static IoThreadPool workers(1);
  static platform::HttpClient probes(workers.executor());
  static MirrorDetector detector(probes);
  Services services;
  services.downloads = DownloadManager::shared();
  services.shouldUseMirror = [] { return detector.shouldUseMirror(); };
  services.interfaceLanguage = [] { return InterfaceLanguage::system; };
  services.availableCapacity = homeVolumeCapacity;
  services.mainExecutor = MainActor::executor();
  services.workers = workers.executor();
  return services;
}

std::shared_ptr<ASRModelSeriesSetupManager> ASRModelSeriesSetupManager::qwen3() {
  static const auto manager = sharedInstaller(ASRModelSeriesRegistry::qwen3(), "Qwen3SwiftSetup", "Qwen3-ASR 模型",
                                              "基于 MLX 优化，支持中英文混合识别，无需网络连接");
  return manager;
}

std::shared_ptr<ASRModelSeriesSetupManager> ASRModelSeriesSetupManager::nemotron() {
  static const auto manager = sharedInstaller(ASRModelSeriesRegistry::nemotron(), "NemotronSetup", "Nemotron ASR 模型",
                                              "官方 FLEURS 1.12 秒档平均错误率 8.84%；自带标点");
  return manager;
}

std::shared_ptr<ASRModelSeriesSetupManager> ASRModelSeriesSetupManager::voxtral() {
  static const auto manager = sharedInstaller(ASRModelSeriesRegistry::voxtral(), "VoxtralSetup", "Voxtral ASR 模型",
                                              "官方 480ms 档平均错误率 8.72%；低延迟连续听写");
  return manager;
}

std::shared_ptr<ASRModelSeriesSetupManager> ASRModelSeriesSetupManager::make(const ASRModelSeries& series,
                                                                             std::string logTag,
                                                                             std::string cardDisplayName,
                                                                             std::string cardShortDescription,
                                                                             Services services) {
  std::shared_ptr<ASRModelSeriesSetupManager> manager(new ASRModelSeriesSetupManager(
      series, std::move(logTag), std::move(cardDisplayName), std::move(cardShortDescription), std::move(services)));
  asio::co_spawn(manager->services_.mainExecutor, manager->checkInstallation(),
                 logIfThrown("model installation check"));
  return manager;
}

ASRModelSeriesSetupManager::ASRModelSeriesSetupManager(const ASRModelSeries& series, std::string logTag,
                                                       std::string cardDisplayName, std::string cardShortDescription,
                                                       Services services)
    : series_(series),
      logTag_(std::move(logTag)),
      cardDisplayName_(std::move(cardDisplayName)),
      cardShortDescription_(std::move(cardShortDescription)),
      services_(std::move(services)),
      activeVariantID_(series.activeVariantID()) {}

void ASRModelSeriesSetupManager::log(const std::string& message) const {
  AppLogger::app().info("[" + logTag_ + "] " + message);
}

void ASRModelSeriesSetupManager::logError(const std::string& message) const {
  AppLogger::app().error("[" + logTag_ + "] " + message);
}

ModelSetupState ASRModelSeriesSetupManager::variantState(const std::string& id) const {
  const auto it = variantStates_.find(id);
  return it == variantStates_.end() ? ModelSetupState::notInstalled() : it->second;
}

void ASRModelSeriesSetupManager::setVariantState(const std::string& id, ModelSetupState state) {
  variantStates_.insert_or_assign(id, std::move(state));
}

void ASRModelSeriesSetupManager::recomputeState() {
  state_ = variantState(activeVariantID_);
  observers_.notify();
}

awaitable<void> ASRModelSeriesSetupManager::checkInstallation() {
  activeVariantID_ = series_.activeVariantID();
  for (const auto& variant : series_.variants) {
    const auto current = variantStates_.find(variant.id);
    const bool downloading = current != variantStates_.end() &&
                             std::holds_alternative<ModelSetupState::Downloading>(current->second.value());
    if (downloading || deletingVariantIDs_.count(variant.id)) continue;
    setVariantState(variant.id,
                    series_.isModelInstalled(variant.id) ? ModelSetupState::ready() : ModelSetupState::notInstalled());
  }
  recomputeState();
  co_return;
}

void ASRModelSeriesSetupManager::selectVariant(const std::string& id, std::function<void()> onActivated) {
  if (!series_.variant(id)) return;
  if (series_.isModelInstalled(id)) {
    if (activateVariant(id) && onActivated) onActivated();
    return;
  }
  startInstallation(id, true, std::move(onActivated));
}

void ASRModelSeriesSetupManager::startInstallation(const std::string& id, bool activateOnSuccess,
                                                   std::function<void()> onSuccess) {
  if (!series_.variant(id) || installationTasks_.count(id)) return;
  auto task = BackgroundTask<void>::make();
  installationTasks_[id] = task;
  task->start(services_.mainExecutor, install(id, activateOnSuccess, std::move(onSuccess), task));
}

awaitable<void> ASRModelSeriesSetupManager::install(std::string id, bool activateOnSuccess,
                                                    std::function<void()> onSuccess,
                                                    std::shared_ptr<BackgroundTask<void>> task) {
  auto self = shared_from_this();
  log("开始下载模型: " + id);
  std::exception_ptr failure;
  try {
    co_await installVariant(id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (installationTasks_[id] == task) installationTasks_.erase(id);
  if (!failure) {
    setVariantState(id, ModelSetupState::ready());
    log("模型下载完成: " + id);
    if (activateOnSuccess && !activateVariant(id)) co_return;
    recomputeState();
    if (onSuccess) onSuccess();
    co_return;
  }
  if (task->isCancelled() || isCancellation(failure)) {
    log("下载已取消: " + id);
    setVariantState(id, ModelSetupState::notInstalled());
    recomputeState();
    co_return;
  }
  std::string text;
  try {
    std::rethrow_exception(failure);
  } catch (const DownloadError& e) {
    text = e.localizedMessage(services_.interfaceLanguage());
  } catch (const std::exception& e) {
    text = e.what();
  }
  setVariantState(id, ModelSetupState::failed(text));
  recomputeState();
  logError("下载失败: " + id + " — " + describe(failure));
}

awaitable<void> ASRModelSeriesSetupManager::installVariant(std::string id) {
  const auto expectedVariant = series_.expectedVariant(id);
  const auto folder = series_.modelPath(id);
  if (!expectedVariant || !folder) co_return;
  const ASRModelVariant variant = *expectedVariant;
  ensureDiskSpace(variant);
  const bool useMirror = co_await services_.shouldUseMirror();
  fs::create_directories(*folder);

  // Files that are whole stay; the rest (and anything in their way) is fetched again.
  auto scan = [variant, folder = *folder]() {
    std::vector<std::string> missing;
    for (const auto& [name, bytes] : variant.files) {
      const fs::path file = folder / name;
      std::error_code ec;
      const bool exists = fs::exists(fs::symlink_status(file, ec));
      if (exists && expectationFor(variant, name).isMetBy(file)) continue;
      if (exists) fs::remove(file, ec);
      missing.push_back(name);
    }
    return missing;
  };
  const std::vector<std::string> missing = co_await offload(services_.workers, std::move(scan));
  if (missing.empty()) co_return;

  int64_t total = 0;
  for (const auto& name : missing) total += variant.files.at(name);
  auto written = std::make_shared<std::map<std::string, int64_t>>();
  setVariantState(id, ModelSetupState::downloading(kDownloadPhase, 0));
  recomputeState();

  const std::string preferred = useMirror ? ModelHubHosts::mirrorRoot() : ModelHubHosts::hubRoot();
  const std::string other = useMirror ? ModelHubHosts::hubRoot() : ModelHubHosts::mirrorRoot();
  const auto executor = co_await asio::this_coro::executor;
  std::weak_ptr<ASRModelSeriesSetupManager> weak = weak_from_this();
  using Operation = decltype(asio::co_spawn(executor, services_.downloads->download({}, {}, {}, {}), asio::deferred));
  std::vector<Operation> downloads;
  for (const auto& name : missing) {
    const std::string path = "/" + variant.repoID + "/resolve/main/" + name;
    MirrorConfig config{preferred + path, {other + path}, kPrimaryBudgetSeconds};
    auto progress = [weak, written, name, total, id](const DownloadProgress& p) {
      auto self = weak.lock();
      if (!self) return;
      (*written)[name] = p.bytesWritten;
      int64_t sum = 0;
      for (const auto& [file, bytes] : *written) sum += bytes;
      const double fraction = total > 0 ? std::min(static_cast<double>(sum) / static_cast<double>(total), 0.99) : 0;
      self->setVariantState(id, ModelSetupState::downloading(kDownloadPhase, fraction));
      self->recomputeState();
    };
    downloads.push_back(asio::co_spawn(
        executor, services_.downloads->download(config, *folder / name, expectationFor(variant, name), progress),
        asio::deferred));
  }
  // The first failure cancels the other downloads and ends the installation.
  auto group = asio::experimental::make_parallel_group(std::move(downloads));
  auto [order, errors, paths] = co_await group.async_wait(asio::experimental::wait_for_one_error(), use_awaitable);
  for (const std::size_t index : order) {
    if (errors[index] && !isCancellation(errors[index])) std::rethrow_exception(errors[index]);
  }
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

void ASRModelSeriesSetupManager::ensureDiskSpace(const ASRModelVariant& variant) const {
  const int64_t available = services_.availableCapacity();
  const auto required =
      std::max(static_cast<int64_t>(static_cast<double>(variant.totalFileBytes()) * 1.1), kMinimumFreeBytes);
  if (available >= required) return;
  throw ModelInstallError(
      fmt::format("磁盘空间不足：需要 {} MB，当前可用 {} MB", required / 1'048'576, available / 1'048'576));
}

bool ASRModelSeriesSetupManager::activateVariant(const std::string& id) {
  try {
    series_.setActiveVariantID(id);
  } catch (const std::exception& error) {
    logError("激活失败: " + id + " — " + error.what());
    return false;
  }
  activeVariantID_ = id;
  recomputeState();
  log("已启用版本: " + id);
  return true;
}

void ASRModelSeriesSetupManager::cancelInstallation(const std::string& id) {
  if (const auto it = installationTasks_.find(id); it != installationTasks_.end()) {
    it->second->cancel();
    installationTasks_.erase(it);
  }
  setVariantState(id, ModelSetupState::notInstalled());
  recomputeState();
}

awaitable<void> ASRModelSeriesSetupManager::deleteVariant(std::string id, bool force) {
  if (id == activeVariantID_ && !force) co_return;
  const auto folder = series_.modelPath(id);
  if (!folder) co_return;
  auto self = shared_from_this();
  deletingVariantIDs_.insert(id);
  auto remove = [folder = *folder]() -> std::string {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return ec ? ec.message() : std::string();
  };
  const std::string failure = co_await offload(services_.workers, std::move(remove));
  if (!failure.empty()) {
    logError("删除失败: " + id + " — " + failure);
  } else {
    setVariantState(id, ModelSetupState::notInstalled());
    recomputeState();
    log("模型已删除: " + id);
  }
  deletingVariantIDs_.erase(id);
}

awaitable<void> ASRModelSeriesSetupManager::uninstall() { co_await deleteVariant(activeVariantID_, true); }

std::string ASRModelSeriesSetupManager::cardSizeText() const { return series_.activeVariant().fileSizeText; }

std::vector<ModelInstallComponent> ASRModelSeriesSetupManager::components() const {
  return {ModelInstallComponent{"model", cardDisplayName_, modelAvailable()}};
}

std::string ASRModelSeriesSetupManager::cardLocationText() const { return series_.modelPath().string(); }

}  // namespace parlix
