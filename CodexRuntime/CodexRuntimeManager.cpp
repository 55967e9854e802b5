// CodexRuntimeManager: detection cache, start and restart of the app server, stop, account,
// sign-in, sign-out, models, rate limits and eligibility.
#include "CodexRuntime/CodexRuntimeManager.h"

#include "AgentRuntimeCore/AgentRuntimeSupport.h"
#include "Platform/System/BundleInfo.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

std::shared_ptr<CodexRuntimeManager> CodexRuntimeManager::create(asio::any_io_executor executor,
                                                                 CodexRuntimeManagerOptions options) {
  return std::shared_ptr<CodexRuntimeManager>(new CodexRuntimeManager(std::move(executor), std::move(options)));
}

std::shared_ptr<CodexRuntimeManager> CodexRuntimeManager::shared() {
  static const auto instance = create(AgentRuntimeExecutor::executor());
  return instance;
}

CodexRuntimeManager::CodexRuntimeManager(asio::any_io_executor executor, CodexRuntimeManagerOptions options)
    : executor_(executor),
      queue_(executor, "com.tovan.parlix.codex-runtime-manager"),
      options_(std::move(options)),
      detector_(executor, options_.searchLocations) {}

awaitable<CodexCLIDetection> CodexRuntimeManager::detectCLI(bool forceRefresh) {
  return onManager<CodexCLIDetection>(
      [self = shared_from_this(), forceRefresh](const TaskToken&) { return self->doDetectCLI(forceRefresh); });
}

awaitable<bool> CodexRuntimeManager::isCLIAvailable() {
  return onManager<bool>([self = shared_from_this()](const TaskToken&) { return self->doIsCLIAvailable(); });
}

awaitable<std::shared_ptr<CodexRuntimeActor>> CodexRuntimeManager::ensureRuntime() {
  return onManager<std::shared_ptr<CodexRuntimeActor>>(
      [self = shared_from_this()](const TaskToken&) { return self->doEnsureRuntime(); });
}

awaitable<void> CodexRuntimeManager::shutdown() {
  return onManager<void>([self = shared_from_this()](const TaskToken&) { return self->doShutdown(); });
}

awaitable<void> CodexRuntimeManager::shutdownIfIdle() {
  return onManager<void>([self = shared_from_this()](const TaskToken&) { return self->doShutdownIfIdle(); });
}

awaitable<CodexAccountState> CodexRuntimeManager::accountState(bool refresh) {
  return onManager<CodexAccountState>(
      [self = shared_from_this(), refresh](const TaskToken&) { return self->doAccountState(refresh); });
}

awaitable<CodexLoginTicket> CodexRuntimeManager::loginStart() {
  return onManager<CodexLoginTicket>([self = shared_from_this()](const TaskToken&) { return self->doLoginStart(); });
}

awaitable<bool> CodexRuntimeManager::awaitLoginCompleted(std::string loginId, double timeoutSeconds) {
  return onManager<bool>([self = shared_from_this(), loginId = std::move(loginId), timeoutSeconds](const TaskToken&) {
    return self->doAwaitLoginCompleted(loginId, timeoutSeconds);
  });
}

awaitable<void> CodexRuntimeManager::disconnect() {
  return onManager<void>([self = shared_from_this()](const TaskToken&) { return self->doDisconnect(); });
}

awaitable<std::vector<CodexModelInfo>> CodexRuntimeManager::models(bool refresh) {
  return onManager<std::vector<CodexModelInfo>>(
      [self = shared_from_this(), refresh](const TaskToken&) { return self->doModels(refresh); });
}

awaitable<CodexRateLimitSnapshot> CodexRuntimeManager::rateLimitSnapshot() {
  return onManager<CodexRateLimitSnapshot>(
      [self = shared_from_this()](const TaskToken&) { return self->doRateLimitSnapshot(); });
}

awaitable<SubscriptionEligibilitySnapshot> CodexRuntimeManager::eligibilitySnapshot(
    std::optional<std::string> selectedModel) {
  return onManager<SubscriptionEligibilitySnapshot>(
      [self = shared_from_this(), selectedModel = std::move(selectedModel)](const TaskToken&) {
        return self->doEligibilitySnapshot(selectedModel);
      });
}

awaitable<SubscriptionEligibilitySnapshot> CodexRuntimeManager::refreshedEligibilitySnapshot(
    std::optional<std::string> selectedModel, std::optional<SubscriptionPrewarmHandle> awaitingPrewarm) {
  return onManager<SubscriptionEligibilitySnapshot>(
      [self = shared_from_this(), selectedModel = std::move(selectedModel), awaitingPrewarm](const TaskToken&) {
        return self->doRefreshedEligibilitySnapshot(selectedModel, awaitingPrewarm);
      });
}

awaitable<bool> CodexRuntimeManager::supportsAudioInput(std::string model) {
  return onManager<bool>([self = shared_from_this(), model = std::move(model)](const TaskToken&) {
    return self->doSupportsAudioInput(model);
  });
}

awaitable<CodexCLIDetection> CodexRuntimeManager::doDetectCLI(bool forceRefresh) {
  if (!forceRefresh && cliDetection_) co_return *cliDetection_;
  auto detection = co_await detector_.detect();
  cliDetection_ = detection;
  co_return detection;
}

awaitable<bool> CodexRuntimeManager::doIsCLIAvailable() {
  const auto detection = co_await doDetectCLI(false);
  co_return detection.kind == CodexCLIDetection::Kind::installed;
}

awaitable<std::shared_ptr<CodexRuntimeActor>> CodexRuntimeManager::doEnsureRuntime() {
  if (runtime_ && runtime_->isHealthy()) co_return runtime_;
  // Callers that arrive while a start is under way share it: one process, not two.
  auto start = startInFlight_;
  if (!start) {
    auto body = [self = shared_from_this()](const TaskToken&) { return self->startRuntime(); };
    start = AgentTask<std::shared_ptr<CodexRuntimeActor>>::spawn(queue_.executor(), std::move(body));
    startInFlight_ = start;
  }
  std::exception_ptr failure;
  std::shared_ptr<CodexRuntimeActor> actor;
  try {
    actor = co_await start->value();
  } catch (...) {
    failure = std::current_exception();
  }
  if (startInFlight_ == start) startInFlight_.reset();
  if (failure) std::rethrow_exception(failure);
  co_return actor;
}

awaitable<std::shared_ptr<CodexRuntimeActor>> CodexRuntimeManager::startRuntime() {
  // A dead runtime always leads to a fresh detection.
  const auto detection = co_await doDetectCLI(runtime_ != nullptr);
  if (detection.kind == CodexCLIDetection::Kind::versionTooLow) {
    throw CodexRuntimeFailure::cliIncompatible(detection.found, detection.minimum);
  }
  if (detection.kind != CodexCLIDetection::Kind::installed) throw CodexRuntimeFailure::cliMissing();
  const CodexRuntimeConfiguration configuration{detection.installation.binaryURL, options_.codexHome,
                                                detection.installation.toolDirectory};
  auto transport = std::make_shared<AgentProcessTransport>(executor_, configuration.makeLaunchConfiguration());
  auto actor = std::make_shared<CodexRuntimeActor>(executor_, transport, options_.interruptConvergenceGraceSeconds,
                                                   options_.timeouts);
  const std::string clientVersion = platform::BundleInfo::main().shortVersion.value_or("0.0.0");
  std::exception_ptr failure;
  try {
    co_await actor->start(clientVersion);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A process that started but failed its handshake is stopped, not left behind.
    co_await actor->shutdown();
    std::rethrow_exception(failure);
  }
  transport_ = transport;
  runtime_ = actor;
  cachedAccount_.reset();
  cachedModels_.reset();
  co_return actor;
}

awaitable<void> CodexRuntimeManager::doShutdown() {
  co_await cancelPrewarm("shutdown");
  co_await cancelStandingThread("shutdown");
  auto threads = std::move(activeEnhancementThreads_);
  activeEnhancementThreads_.clear();
  for (auto& [threadId, thread] : threads) {
    co_await thread.runtime->cancelActiveTurn();
    std::exception_ptr failure;
    try {
      co_await thread.runtime->deleteThread(threadId);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) AppLogger::codexRuntime().warning("thread/delete 失败 outcome=shutdown error=" + describe(failure));
  }
  if (auto runtime = runtime_) co_await runtime->shutdown();
  runtime_.reset();
  transport_.reset();
  cachedAccount_.reset();
  cachedModels_.reset();
}

awaitable<void> CodexRuntimeManager::doShutdownIfIdle() {
  if (inFlightTurns_ == 0 && !prewarmState_) co_await doShutdown();
}

awaitable<CodexAccountState> CodexRuntimeManager::doAccountState(bool refresh) {
  if (!refresh && cachedAccount_) co_return *cachedAccount_;
  auto runtime = co_await doEnsureRuntime();
  const auto account = co_await runtime->accountState();
  cachedAccount_ = account;
  co_return account;
}

awaitable<CodexLoginTicket> CodexRuntimeManager::doLoginStart() {
  auto runtime = co_await doEnsureRuntime();
  co_return co_await runtime->loginStart();
}

awaitable<bool> CodexRuntimeManager::doAwaitLoginCompleted(std::string loginId, double timeoutSeconds) {
  auto runtime = co_await doEnsureRuntime();
  const bool success = co_await runtime->awaitLoginCompleted(loginId, timeoutSeconds);
  if (success) {
    std::optional<CodexAccountState> account;
    try {
      account = co_await runtime->accountState();
    } catch (...) {
    }
    cachedAccount_ = account;
  }
  co_return success;
}

awaitable<void> CodexRuntimeManager::doDisconnect() {
  co_await cancelPrewarm("disconnect");
  if (auto runtime = runtime_) {
    try {
      co_await runtime->logout();
    } catch (...) {
      // Signing out locally goes on: the home folder is removed below.
    }
  }
  co_await doShutdown();
  std::error_code ignored;
  std::filesystem::remove_all(options_.codexHome, ignored);
}

awaitable<std::vector<CodexModelInfo>> CodexRuntimeManager::doModels(bool refresh) {
  if (!refresh && cachedModels_) co_return *cachedModels_;
  auto runtime = co_await doEnsureRuntime();
  auto models = co_await runtime->listModels();
  cachedModels_ = models;
  co_return models;
}

awaitable<bool> CodexRuntimeManager::doSupportsAudioInput(std::string model) {
  if (!cachedModels_) co_return false;
  for (const auto& info : *cachedModels_) {
    if (info.model == model || info.id == model) co_return info.supportsAudioInput();
  }
  co_return false;
}

awaitable<CodexRateLimitSnapshot> CodexRuntimeManager::doRateLimitSnapshot() {
  auto runtime = co_await doEnsureRuntime();
  co_return co_await runtime->rateLimitSnapshot();
}

awaitable<SubscriptionEligibilitySnapshot> CodexRuntimeManager::doEligibilitySnapshot(
    std::optional<std::string> selectedModel) {
  SubscriptionEligibilitySnapshot snapshot;
  snapshot.cliInstalled = co_await doIsCLIAvailable();
  if (cachedAccount_) snapshot.accountConnected = cachedAccount_->isConnected();
  if (selectedModel && cachedModels_) {
    bool found = false;
    for (const auto& info : *cachedModels_) found = found || info.model == *selectedModel || info.id == *selectedModel;
    snapshot.selectedModelInCatalog = found;
  }
  co_return snapshot;
}

awaitable<SubscriptionEligibilitySnapshot> CodexRuntimeManager::doRefreshedEligibilitySnapshot(
    std::optional<std::string> selectedModel, std::optional<SubscriptionPrewarmHandle> awaitingPrewarm) {
  if (awaitingPrewarm && prewarmState_ && prewarmState_->handle == *awaitingPrewarm) {
    auto task = prewarmState_->task;
    try {
      co_await task->value();
    } catch (...) {
      // Its outcome shows when the preparation is claimed or cleaned up.
    }
  }
  bool installed = false;
  if (!cachedAccount_) installed = co_await doIsCLIAvailable();
  if (!cachedAccount_ && installed) {
    try {
      auto runtime = co_await doEnsureRuntime();
      const auto account = co_await runtime->accountState();
      cachedAccount_ = account;
    } catch (...) {
      // An unknown account raises no objection.
    }
  }
  co_return co_await doEligibilitySnapshot(selectedModel);
}

}  // namespace parlix
