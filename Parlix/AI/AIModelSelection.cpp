// Selecting the rewriting model and keeping the configured models' health current.
#include "Parlix/AI/AIModelSelection.h"

#include <algorithm>
#include <mutex>

#include "Parlix/AI/DefaultAIProviderService.h"
#include "Parlix/Shell/NotificationCenter.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"

namespace parlix {
namespace {

std::mutex gPrewarmMutex;
LocalModelPrewarm gPrewarm;

LocalModelPrewarm installedPrewarm() {
  std::lock_guard lock(gPrewarmMutex);
  return gPrewarm;
}

bool needsNoKey(AIProvider provider) {
  switch (provider) {
    case AIProvider::ollama:
    case AIProvider::localMLX:
    case AIProvider::parlixCloud:
    case AIProvider::grokSubscription:
    case AIProvider::codexSubscription: return true;
    default: return false;
  }
}

std::optional<std::string> customBaseURL(const UserPreferences& preferences, AIProvider provider) {
  const auto& accounts = preferences.aiEnhancement.providerAccounts;
  const auto it = accounts.find(std::string(AIProviders::rawValue(provider)));
  return it == accounts.end() ? std::nullopt : it->second.customBaseURL;
}

}  // namespace

void AIModelSelection::installLocalPrewarm(LocalModelPrewarm prewarm) {
  std::lock_guard lock(gPrewarmMutex);
  gPrewarm = std::move(prewarm);
}

void AIModelSelection::apply(AIProvider provider, const std::string& model, UserPreferences& preferences) {
  auto& ai = preferences.aiEnhancement;
  const AIProviderConfigID id{provider, model};
  if (!ai.modelConfigs.contains(id.storageKey())) return;
  ai.userEnabled = true;
  // Subscriptions keep the same invariant: the on-device model off and exactly one identity.
  ai.useAppleFoundationModel = false;
  ai.selectedModelIds = {id};
}

awaitable<bool> AIModelSelection::select(AIProvider provider, std::string model, PreferencesManaging& preferencesManager,
                                         std::shared_ptr<AIProviderServing> service) {
  const auto preferences = co_await preferencesManager.getPreferences();
  const auto it = preferences.aiEnhancement.modelConfigs.find(AIProviderConfigID{provider, model}.storageKey());
  if (it == preferences.aiEnhancement.modelConfigs.end()) co_return false;
  const AIProviderConfig config = it->second;
  std::exception_ptr failure;
  try {
    PreferencesEdit edit = [provider, model](UserPreferences& p) { apply(provider, model, p); };
    co_await preferencesManager.updatePreferences(std::move(edit));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    AppLogger::app().error("[AI-ENH] model_selection_persist_failed", failure);
    co_return false;
  }
  // The check runs on by itself; a later selection does not cancel it.
  asio::co_spawn(MainActor::executor(), afterSelection(config, preferencesManager, std::move(service)),
                 [](std::exception_ptr error) {
                   if (error) AppLogger::app().error("[AI-ENH] model_selection_check_failed", error);
                 });
  co_return true;
}

awaitable<void> AIModelSelection::afterSelection(AIProviderConfig config, PreferencesManaging& preferencesManager,
                                                 std::shared_ptr<AIProviderServing> service) {
  const auto preferences = co_await preferencesManager.getPreferences();
  const auto& ai = preferences.aiEnhancement;
  if (config.provider == AIProvider::localMLX && ai.userEnabled && !ai.useAppleFoundationModel &&
      ai.selectedModelIds.contains(AIProviderConfigID{AIProvider::localMLX, config.selectedModel})) {
    if (auto prewarm = installedPrewarm()) co_await prewarm(config.selectedModel, "model_switch", false);
  }
  co_await AIModelHealthRefresh::refresh(std::move(config), preferencesManager, std::move(service));
}

std::vector<AIProviderConfig> AIModelHealthRefresh::candidates(const UserPreferences& preferences, Date now) {
  std::vector<std::pair<std::string, AIProviderConfig>> due;
  for (const auto& [key, config] : preferences.aiEnhancement.modelConfigs) {
    if (!config.isVerified) continue;
    bool take = config.productionValidationVersion != kCurrentValidationVersion || !config.lastVerifiedAt;
    if (!take) take = now - *config.lastVerifiedAt >= std::chrono::seconds(kRefreshAgeSeconds);
    if (take) due.emplace_back(config.configId().storageKey(), config);
  }
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AIProviderConfig> out;
  for (auto& [key, config] : due) out.push_back(std::move(config));
  return out;
}

awaitable<void> AIModelHealthRefresh::refresh(AIProviderConfig config, PreferencesManaging& preferencesManager,
                                              std::shared_ptr<AIProviderServing> service) {
  std::optional<std::string> apiKey;
  if (!needsNoKey(config.provider)) {
    std::exception_ptr readFailure;
    try {
      apiKey = co_await preferencesManager.getAIAPIKey(config.provider);
    } catch (...) {
      readFailure = std::current_exception();
    }
    if (readFailure) {
      postKeychainReadFailure(config.provider, config.selectedModel, readFailure);
      co_return;
    }
  }
  const auto preferences = co_await preferencesManager.getPreferences();
  const auto baseURL = customBaseURL(preferences, config.provider);
  std::optional<AIModelVerificationResult> result;
  std::exception_ptr thrown;
  try {
    result = co_await service->verifyModel(config, apiKey, baseURL);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) result = DefaultAIProviderService::aiFailureDescription(thrown);
  if (result->isIndeterminate) co_return;

  const Date checkedAt = std::chrono::system_clock::now();
  std::exception_ptr saveFailure;
  try {
    PreferencesEdit record = [config, baseURL, outcome = *result, checkedAt](UserPreferences& p) {
      auto& configs = p.aiEnhancement.modelConfigs;
      const auto it = configs.find(config.configId().storageKey());
      if (it == configs.end()) return;
      const auto& stored = it->second;
      // Edited while it was checked: the result speaks of another configuration.
      if (stored.provider != config.provider || stored.selectedModel != config.selectedModel ||
          stored.reasoningEffort != config.reasoningEffort || stored.serviceTier != config.serviceTier) {
        return;
      }
      if (customBaseURL(p, config.provider) != baseURL) return;
      it->second = DefaultAIProviderService::updateVerificationStatus(stored, outcome, checkedAt);
    };
    co_await preferencesManager.updatePreferences(std::move(record));
  } catch (...) {
    saveFailure = std::current_exception();
  }
  if (saveFailure) AppLogger::app().error("[AI-ENH] health_refresh_persist_failed", saveFailure);

  const auto code = !result->isVerified && result->failureCode
                        ? *result->failureCode
                        : DefaultAIProviderService::verificationStatus(result->isVerified, result->message);
  if (code != AIEnhancementFailureCode::authFailed) co_return;
  std::exception_ptr removeFailure;
  try {
    const AIProviderConfigID id{config.provider, config.selectedModel};
    PreferencesEdit remove = [id](UserPreferences& p) { p.aiEnhancement.selectedModelIds.erase(id); };
    co_await preferencesManager.updatePreferences(std::move(remove));
  } catch (...) {
    removeFailure = std::current_exception();
  }
  if (removeFailure) AppLogger::app().error("[AI-ENH] model_selection_persist_failed", removeFailure);
}

void postKeychainReadFailure(AIProvider provider, const std::string& model, std::exception_ptr error) {
  UserInfo info{{"reason", std::string("keychain_read_failed")},
                {"provider", std::string(AIProviders::displayName(provider))},
                {"failedProvider", std::string(AIProviders::rawValue(provider))},
                {"failedModel", model},
                {"usedRawASR", false},
                {"error", describe(error)}};
  NotificationCenter::defaultCenter().post(AppNotification(AppNotificationName::aiEnhancementFailed, {}, std::move(info)));
}

}  // namespace parlix
