// GrokRuntimeManager: detection cache, start and replacement of the agent process for its
// launch options, tear-down, account resolution, sign-in, sign-out, models, eligibility.
#include "GrokRuntime/GrokRuntimeManager.h"

#include <boost/asio/redirect_error.hpp>

#include "AgentRuntimeCore/AgentRuntimeSupport.h"
#include "Platform/System/BundleInfo.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCachedTokenMethod = "cached_token";
constexpr double kCachedTokenTimeoutSeconds = 30;
constexpr int kSignInAddressAttempts = 50;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Each field from `first` when it has it, else from `second`.
GrokAccountState merged(const GrokAccountState& first, const GrokAccountState& second) {
  return {first.methodID ? first.methodID : second.methodID, first.email ? first.email : second.email,
          first.planType ? first.planType : second.planType,
          first.gateMessage ? first.gateMessage : second.gateMessage};
}

// A pause that ends early still counts as a pause: the caller's loop decides.
awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ignored));
}

awaitable<void> cancelLoginOf(std::shared_ptr<GrokRuntimeManager> manager) { co_await manager->cancelLogin(); }

}  // namespace

std::shared_ptr<GrokRuntimeManager> GrokRuntimeManager::create(asio::any_io_executor executor,
                                                               GrokRuntimeManagerOptions options) {
  return std::shared_ptr<GrokRuntimeManager>(new GrokRuntimeManager(std::move(executor), std::move(options)));
}

std::shared_ptr<GrokRuntimeManager> GrokRuntimeManager::shared() {
  static const auto instance = create(AgentRuntimeExecutor::executor());
  return instance;
}

GrokRuntimeManager::GrokRuntimeManager(asio::any_io_executor executor, GrokRuntimeManagerOptions options)
    : executor_(executor),
      queue_(executor, "com.tovan.parlix.grok-runtime-manager"),
      options_(std::move(options)),
      detector_(executor, options_.searchLocations) {}

GrokRuntimeConfiguration GrokRuntimeManager::homeLayout() const {
  // Only the folder layout is used: nothing is started from this binary.
  return GrokRuntimeConfiguration{"/dev/null", options_.grokHome, {}};
}

awaitable<GrokCLIDetection> GrokRuntimeManager::detectCLI(bool forceRefresh) {
  return onManager<GrokCLIDetection>(
      [self = shared_from_this(), forceRefresh](const TaskToken&) { return self->doDetectCLI(forceRefresh); });
}

awaitable<bool> GrokRuntimeManager::isCLIAvailable() {
  return onManager<bool>([self = shared_from_this()](const TaskToken&) { return self->doIsCLIAvailable(); });
}

awaitable<std::shared_ptr<GrokRuntimeActor>> GrokRuntimeManager::ensureRuntime(
    std::optional<std::string> systemPrompt, std::optional<std::string> reasoningEffort) {
  return onManager<std::shared_ptr<GrokRuntimeActor>>(
      [self = shared_from_this(), systemPrompt = std::move(systemPrompt),
       reasoningEffort = std::move(reasoningEffort)](const TaskToken&) {
        return self->doEnsureRuntime(systemPrompt, reasoningEffort);
      });
}

awaitable<void> GrokRuntimeManager::shutdown() {
  return onManager<void>([self = shared_from_this()](const TaskToken&) { return self->doShutdown(); });
}

awaitable<void> GrokRuntimeManager::shutdownIfIdle() {
  return onManager<void>([self = shared_from_this()](const TaskToken&) { return self->doShutdownIfIdle(); });
}

awaitable<GrokAccountState> GrokRuntimeManager::accountState(bool refresh) {
  return onManager<GrokAccountState>(
      [self = shared_from_this(), refresh](const TaskToken&) { return self->doAccountState(refresh); });
}

awaitable<GrokLoginTicket> GrokRuntimeManager::loginStart() {
  return onManager<GrokLoginTicket>(
      [self = shared_from_this()](const TaskToken& token) { return self->doLoginStart(token); });
}

awaitable<bool> GrokRuntimeManager::awaitLoginCompleted() {
  return onManager<bool>([self = shared_from_this()](const TaskToken& token) { return self->doAwaitLoginCompleted(token); });
}

awaitable<void> GrokRuntimeManager::cancelLogin() {
  return onManager<void>([self = shared_from_this()](const TaskToken&) { return self->doCancelLogin(); });
}

awaitable<void> GrokRuntimeManager::disconnect() {
  return onManager<void>([self = shared_from_this()](const TaskToken&) { return self->doDisconnect(); });
}

awaitable<std::vector<GrokModelInfo>> GrokRuntimeManager::models(bool refresh) {
  return onManager<std::vector<GrokModelInfo>>(
      [self = shared_from_this(), refresh](const TaskToken&) { return self->doModels(refresh); });
}

awaitable<SubscriptionEligibilitySnapshot> GrokRuntimeManager::eligibilitySnapshot(
    std::optional<std::string> selectedModel) {
  return onManager<SubscriptionEligibilitySnapshot>(
      [self = shared_from_this(), selectedModel = std::move(selectedModel)](const TaskToken&) {
        return self->doEligibilitySnapshot(selectedModel);
      });
}

awaitable<SubscriptionEligibilitySnapshot> GrokRuntimeManager::refreshedEligibilitySnapshot(
    std::optional<std::string> selectedModel, std::optional<SubscriptionPrewarmHandle> awaitingPrewarm) {
  return onManager<SubscriptionEligibilitySnapshot>(
      [self = shared_from_this(), selectedModel = std::move(selectedModel), awaitingPrewarm](const TaskToken&) {
        return self->doRefreshedEligibilitySnapshot(selectedModel, awaitingPrewarm);
      });
}

awaitable<GrokCLIDetection> GrokRuntimeManager::doDetectCLI(bool forceRefresh) {
  if (!forceRefresh && cliDetection_) co_return *cliDetection_;
  auto detection = co_await detector_.detect();
  cliDetection_ = detection;
  co_return detection;
}

awaitable<bool> GrokRuntimeManager::doIsCLIAvailable() {
  const auto detection = co_await doDetectCLI(false);
  co_return detection.kind == GrokCLIDetection::Kind::installed;
}

awaitable<std::shared_ptr<GrokRuntimeActor>> GrokRuntimeManager::doEnsureRuntime(
    std::optional<std::string> systemPrompt, std::optional<std::string> reasoningEffort) {
  const auto effort = GrokRuntimeConfiguration::normalizedReasoningEffort(reasoningEffort);
  for (;;) {
    if (runtime_ && runtimeSystemPrompt_ == systemPrompt && runtimeReasoningEffort_ == effort && runtime_->isHealthy()) {
      co_return runtime_;
    }
    // One start at a time: a caller who wants the same launch options shares it, any other
    // waits for it and then looks again.
    if (startInFlight_) {
      const auto inFlight = *startInFlight_;
      const auto ended = co_await outcomeOf(inFlight.task);
      if (inFlight.systemPrompt == systemPrompt && inFlight.reasoningEffort == effort) {
        if (ended.error) std::rethrow_exception(ended.error);
        co_return *ended.value;
      }
      continue;
    }
    auto body = [self = shared_from_this(), systemPrompt, effort](const TaskToken&) {
      return self->startRuntime(systemPrompt, effort);
    };
    auto task = AgentTask<std::shared_ptr<GrokRuntimeActor>>::spawn(queue_.executor(), std::move(body));
    startInFlight_ = StartInFlight{systemPrompt, effort, task};
    const auto ended = co_await outcomeOf(task);
    if (startInFlight_ && startInFlight_->task == task) startInFlight_.reset();
    if (ended.error) std::rethrow_exception(ended.error);
    co_return *ended.value;
  }
}

awaitable<std::shared_ptr<GrokRuntimeActor>> GrokRuntimeManager::startRuntime(
    std::optional<std::string> systemPrompt, std::optional<std::string> effort) {
  if (runtime_) co_await tearDownRuntime(false, true);
  const auto detection = co_await doDetectCLI(runtime_ != nullptr);
  if (detection.kind == GrokCLIDetection::Kind::versionTooLow) {
    throw GrokRuntimeFailure::cliIncompatible(detection.found, detection.minimum);
  }
  if (detection.kind != GrokCLIDetection::Kind::installed) throw GrokRuntimeFailure::cliMissing();
  const GrokRuntimeConfiguration configuration{detection.installation.binaryURL, options_.grokHome,
                                               detection.installation.toolDirectory};
  try {
    configuration.prepareFileSystem();
    configuration.scrubSessions();
  } catch (const std::filesystem::filesystem_error& e) {
    throw GrokRuntimeFailure::launchFailed(e.code().message());
  }
  auto transport = std::make_shared<AgentProcessTransport>(executor_, configuration.makeLaunchConfiguration(effort));
  auto actor = std::make_shared<GrokRuntimeActor>(executor_, transport, options_.timeouts);
  const std::string clientVersion = platform::BundleInfo::main().shortVersion.value_or("0.0.0");
  std::exception_ptr failure;
  try {
    co_await actor->start(clientVersion, systemPrompt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await actor->shutdown();
    std::rethrow_exception(failure);
  }
  transport_ = transport;
  runtime_ = actor;
  runtimeSystemPrompt_ = systemPrompt;
  runtimeReasoningEffort_ = effort;
  const auto catalog = co_await actor->currentModelCatalog();
  if (!catalog.models.empty()) cachedModels_ = catalog.models;
  co_return actor;
}

awaitable<GrokAccountState> GrokRuntimeManager::authenticatedAccount(std::shared_ptr<GrokRuntimeActor> runtime) {
  const auto methods = co_await runtime->availableAuthMethods();
  bool cachedToken = false;
  for (const auto& method : methods) {
    if (method.id == "xai.api_key") throw GrokRuntimeFailure::protocolError("API-key auth advertised");
    cachedToken = cachedToken || method.id == kCachedTokenMethod;
  }
  if (!cachedToken) co_return co_await runtime->authInfo();
  const auto authenticated =
      co_await runtime->authenticate(std::string(kCachedTokenMethod), false, kCachedTokenTimeoutSeconds);
  const auto info = co_await runtime->authInfo();
  co_return merged(info, authenticated);
}

awaitable<void> GrokRuntimeManager::tearDownRuntime(bool clearCachedState, bool scrubSessions) {
  if (loginTask_) loginTask_->cancel();
  loginTask_.reset();
  if (auto runtime = runtime_) co_await runtime->shutdown();
  runtime_.reset();
  transport_.reset();
  runtimeSystemPrompt_.reset();
  runtimeReasoningEffort_.reset();
  if (clearCachedState) {
    cachedAccount_.reset();
    cachedModels_.reset();
  }
  if (scrubSessions) {
    try {
      homeLayout().scrubSessions();
    } catch (const std::filesystem::filesystem_error&) {
      // The next start removes them before the tool runs.
    }
  }
}

awaitable<std::vector<GrokModelInfo>> GrokRuntimeManager::waitForCatalogue(std::shared_ptr<GrokRuntimeActor> runtime) {
  const auto deadline = Clock::now() + durationFromSeconds(options_.catalogueWaitSeconds);
  auto catalog = co_await runtime->currentModelCatalog();
  while (catalog.models.empty() && Clock::now() < deadline) {
    co_await pause(kPollInterval);
    catalog = co_await runtime->currentModelCatalog();
  }
  co_return catalog.models;
}

awaitable<void> GrokRuntimeManager::doShutdown() {
  co_await cancelPrewarm("shutdown");
  co_await tearDownRuntime(true, true);
}

awaitable<void> GrokRuntimeManager::doShutdownIfIdle() {
  if (inFlightTurns_ == 0 && !prewarmState_) co_await doShutdown();
}

awaitable<GrokAccountState> GrokRuntimeManager::doAccountState(bool refresh) {
  if (!refresh && cachedAccount_) co_return *cachedAccount_;
  auto runtime = co_await doEnsureRuntime(std::nullopt, std::nullopt);
  const auto account = co_await authenticatedAccount(runtime);
  cachedAccount_ = account;
  co_return account;
}

awaitable<GrokLoginTicket> GrokRuntimeManager::doLoginStart(TaskToken token) {
  if (loginTask_) throw GrokRuntimeFailure::protocolError("login already in progress");
  auto runtime = co_await doEnsureRuntime(std::nullopt, std::nullopt);
  const auto methods = co_await runtime->availableAuthMethods();
  std::optional<std::string> chosen;
  for (const auto& method : methods) {
    if (method.id == GrokRuntimeConfiguration::kBrowserSignInMethodID) {
      chosen = method.id;
      break;
    }
  }
  for (const auto& method : methods) {
    if (!chosen && method.id == "oidc") chosen = method.id;
  }
  if (!chosen) throw GrokRuntimeFailure::authFailed();

  // The sign-in runs beside the manager: it holds the runtime, not the manager.
  auto signIn = [runtime, method = *chosen, seconds = options_.signInRequestSeconds](const TaskToken&) {
    return runtime->authenticate(method, true, seconds);
  };
  loginTask_ = AgentTask<GrokAccountState>::spawn(executor_, std::move(signIn));

  std::exception_ptr failure;
  std::optional<GrokLoginTicket> ticket;
  for (int attempt = 0;; ++attempt) {
    if (token->isCancelled()) {
      failure = std::make_exception_ptr(CancellationError());
      break;
    }
    try {
      ticket = co_await runtime->loginURL();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure || ticket) break;
    co_await pause(kPollInterval);
    if (attempt == kSignInAddressAttempts - 1) {
      failure = std::make_exception_ptr(GrokRuntimeFailure::timeout(
          "_" + std::string(GrokRuntimeConfiguration::kVendorDomain) + "/auth/get_url"));
      break;
    }
  }
  if (ticket) co_return *ticket;
  if (loginTask_) loginTask_->cancel();
  loginTask_.reset();
  co_await tearDownRuntime(false, true);
  std::rethrow_exception(failure);
}

awaitable<bool> GrokRuntimeManager::doAwaitLoginCompleted(TaskToken token) {
  if (!loginTask_) throw GrokRuntimeFailure::protocolError("no login in progress");
  auto task = loginTask_;
  // A cancelled caller cancels the sign-in; its wait then ends with the sign-in's failure.
  const auto handler = token->onCancel([weak = weak_from_this(), executor = executor_] {
    if (auto self = weak.lock()) asio::co_spawn(executor, cancelLoginOf(self), asio::detached);
  });
  const auto ended = co_await outcomeOf(task);
  token->removeHandler(handler);
  if (ended.error) {
    loginTask_.reset();
    std::rethrow_exception(ended.error);
  }
  auto runtime = runtime_;
  if (!runtime) {
    loginTask_.reset();
    throw GrokRuntimeFailure::runtimeCrash();
  }
  std::optional<GrokAccountState> info;
  std::exception_ptr failure;
  try {
    info = co_await runtime->authInfo();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    loginTask_.reset();
    std::rethrow_exception(failure);
  }
  const auto account = merged(*info, *ended.value);
  cachedAccount_ = account;
  loginTask_.reset();
  if (!account.isConnected()) co_return false;
  auto models = co_await waitForCatalogue(runtime);
  if (!models.empty()) cachedModels_ = std::move(models);
  co_return true;
}

awaitable<void> GrokRuntimeManager::doCancelLogin() {
  if (loginTask_) loginTask_->cancel();
  loginTask_.reset();
  co_await tearDownRuntime(false, true);
}

awaitable<void> GrokRuntimeManager::doDisconnect() {
  co_await cancelPrewarm("disconnect");
  std::shared_ptr<GrokRuntimeActor> runtime;
  try {
    // A process is started when none runs, so that the tool itself signs out.
    runtime = co_await doEnsureRuntime(std::nullopt, std::nullopt);
  } catch (...) {
  }
  if (runtime) {
    try {
      co_await runtime->logout();
    } catch (...) {
      // The home folder, with the tool's sign-in in it, is removed below anyway.
    }
  }
  co_await tearDownRuntime(true, true);
  std::error_code ignored;
  std::filesystem::remove_all(options_.grokHome, ignored);
}

awaitable<std::vector<GrokModelInfo>> GrokRuntimeManager::doModels(bool refresh) {
  if (!refresh && cachedModels_) co_return *cachedModels_;
  auto runtime = co_await doEnsureRuntime(std::nullopt, std::nullopt);
  const auto account = co_await authenticatedAccount(runtime);
  cachedAccount_ = account;
  if (!account.isConnected()) throw GrokRuntimeFailure::authFailed();
  auto models = co_await waitForCatalogue(runtime);
  if (models.empty()) throw GrokRuntimeFailure::protocolError("model catalog is empty");
  cachedModels_ = models;
  co_return models;
}

awaitable<SubscriptionEligibilitySnapshot> GrokRuntimeManager::doEligibilitySnapshot(
    std::optional<std::string> selectedModel) {
  SubscriptionEligibilitySnapshot snapshot;
  snapshot.cliInstalled = co_await doIsCLIAvailable();
  if (cachedAccount_) snapshot.accountConnected = cachedAccount_->isConnected();
  if (selectedModel && cachedModels_) {
    bool found = false;
    for (const auto& model : *cachedModels_) found = found || model.id == *selectedModel;
    snapshot.selectedModelInCatalog = found;
  }
  co_return snapshot;
}

awaitable<SubscriptionEligibilitySnapshot> GrokRuntimeManager::doRefreshedEligibilitySnapshot(
    std::optional<std::string> selectedModel, std::optional<SubscriptionPrewarmHandle> awaitingPrewarm) {
  if (awaitingPrewarm && prewarmState_ && prewarmState_->handle == *awaitingPrewarm) {
    co_await outcomeOf(prewarmState_->task);
  }
  bool installed = false;
  if (!cachedAccount_) installed = co_await doIsCLIAvailable();
  if (!cachedAccount_ && installed) {
    try {
      auto runtime = co_await doEnsureRuntime(std::nullopt, std::nullopt);
      const auto account = co_await authenticatedAccount(runtime);
      cachedAccount_ = account;
    } catch (...) {
      // An unknown account raises no objection.
    }
  }
  if (cachedAccount_ && cachedAccount_->isConnected() && !cachedModels_) {
    try {
      co_await doModels(true);
    } catch (...) {
      // Without a list the selected model raises no objection.
    }
  }
  co_return co_await doEligibilitySnapshot(selectedModel);
}

}  // namespace parlix
