// The provider service's entry points: catalogue dispatch, key checks, model probes and
// configuration checks.
#include "Parlix/AI/DefaultAIProviderService.h"

#include <nlohmann/json.hpp>

#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/AIProviderNetwork.h"
#include "Parlix/AI/AIProviderRunner.h"
#include "Parlix/AI/CatalogValueReaders.h"
#include "Parlix/AI/DefaultRefinex.h"
#include "Parlix/AI/ParlixCloudAccount.h"
#include "Parlix/AI/ProviderBaseURLs.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Platform/Net/Url.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::vector<AIModelCatalogEntry> staticCatalog(AIProvider provider) {
  std::vector<AIModelCatalogEntry> entries;
  for (const auto& id : AIProviders::staticModels(provider)) {
    entries.push_back(AIModelCatalogEntry::make(id, id, std::nullopt, std::nullopt, true, false, std::nullopt));
  }
  CatalogValues::sortIntoCatalogOrder(entries);
  return entries;
}

bool hasKey(const std::optional<std::string>& key) { return key && !key->empty(); }

}  // namespace

std::shared_ptr<DefaultAIProviderService> DefaultAIProviderService::shared() {
  static const auto service = create(AIProviderNetwork::executor(), AIProviderNetwork::httpClient());
  return service;
}

std::shared_ptr<DefaultAIProviderService> DefaultAIProviderService::create(asio::any_io_executor executor,
                                                                           std::shared_ptr<platform::HttpClient> http,
                                                                           Options options) {
  return std::make_shared<DefaultAIProviderService>(Private{}, std::move(executor), std::move(http),
                                                    std::move(options));
}

DefaultAIProviderService::DefaultAIProviderService(Private, asio::any_io_executor executor,
                                                   std::shared_ptr<platform::HttpClient> http, Options options)
    : executor_(std::move(executor)), http_(std::move(http)), options_(std::move(options)) {
  if (!options_.modelRunner) {
    options_.modelRunner = std::make_shared<AIProviderRunner>(DefaultRefinex::create(executor_, http_),
                                                              AIProviderRunner::installedLocalAdapter());
  }
  if (!options_.subscriptionRouter) options_.subscriptionRouter = std::make_shared<SubscriptionRuntimeRouter>();
  if (!options_.parlixCloudCheck) {
    options_.parlixCloudCheck = []() -> awaitable<AIModelVerificationResult> {
      co_return co_await onMain(ParlixCloudAccount::shared().providerCheck());
    };
  }
  if (!options_.localModelCheck) {
    options_.localModelCheck = [](std::string model) -> awaitable<AIModelVerificationResult> {
      const auto status = LocalMLXTextModelRegistry::status(model);
      co_return AIModelVerificationResult{status.isInstalled, status.message, std::nullopt, false};
    };
  }
}

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchModelCatalog(
    AIProvider provider, std::optional<std::string> apiKey, std::optional<std::string> baseURL) {
  switch (provider) {
    case AIProvider::openAI:
      co_return co_await fetchOpenAICompatibleCatalog(ProviderEndpoints::apiHost(provider) + "/v1/models", apiKey);
    case AIProvider::anthropic: co_return co_await fetchAnthropicCatalog(apiKey);
    case AIProvider::openRouter: co_return co_await fetchOpenRouterCatalog(apiKey);
    case AIProvider::groq: {
      auto entries =
          co_await fetchOpenAICompatibleCatalog(ProviderEndpoints::apiHost(provider) + "/openai/v1/models", apiKey);
      std::erase_if(entries, [](const AIModelCatalogEntry& e) { return AIProviders::isBlockedModel(e.id, AIProvider::groq); });
      co_return entries;
    }
    case AIProvider::cerebras: co_return co_await fetchCerebrasCatalog(apiKey);
    case AIProvider::xAI: co_return co_await fetchXAICatalog(apiKey);
    case AIProvider::gemini: co_return co_await fetchGeminiCatalog(apiKey);
    case AIProvider::deepSeek:
      co_return co_await fetchOpenAICompatibleCatalog(ProviderEndpoints::apiHost(provider) + "/models", apiKey);
    case AIProvider::cloudflare: co_return co_await fetchCloudflareCatalog(apiKey, baseURL);
    case AIProvider::nvidia:
      co_return co_await fetchOpenAICompatibleCatalog(ProviderEndpoints::apiHost(provider) + "/v1/models", apiKey);
    case AIProvider::ollama: co_return co_await fetchOllamaCatalog(baseURL);
    case AIProvider::localMLX:
    case AIProvider::parlixCloud: co_return staticCatalog(provider);
    case AIProvider::customOpenAI: {
      const auto root = ProviderBaseURLs::normalizedRootURL(baseURL);
      if (!root || !ProviderEndpoints::isAllowedForKey(*root)) throw AIProviderError::invalidURL();
      co_return co_await fetchOpenAICompatibleCatalog(*root + "/models", apiKey);
    }
    case AIProvider::grokSubscription:
    case AIProvider::codexSubscription: break;
  }
  throw AIProviderError::unsupportedProvider(provider);
}

awaitable<std::vector<std::string>> DefaultAIProviderService::fetchModels(AIProvider provider,
                                                                          std::optional<std::string> apiKey,
                                                                          std::optional<std::string> baseURL) {
  const auto entries = co_await fetchModelCatalog(provider, std::move(apiKey), std::move(baseURL));
  co_return usableModelIDs(entries);
}

awaitable<AIKeyVerificationResult> DefaultAIProviderService::verifyAPIKey(AIProvider provider, std::string apiKey,
                                                                          std::optional<std::string> baseURL) {
  switch (provider) {
    case AIProvider::ollama:
    case AIProvider::localMLX:
    case AIProvider::parlixCloud:
    case AIProvider::grokSubscription:
    case AIProvider::codexSubscription: co_return AIKeyVerificationResult::valid();
    default: break;
  }
  if (apiKey.empty()) co_return AIKeyVerificationResult::invalid("API Key 不能为空");
  if (provider == AIProvider::cloudflare) co_return co_await verifyCloudflareKey(std::move(apiKey), std::move(baseURL));
  if (provider == AIProvider::nvidia) co_return co_await verifyNVIDIAKey(std::move(apiKey));
  if (provider == AIProvider::customOpenAI) {
    co_return co_await verifyCustomEndpointKey(std::move(apiKey), std::move(baseURL));
  }
  std::exception_ptr failure;
  std::vector<AIModelCatalogEntry> entries;
  try {
    entries = co_await fetchModelCatalog(provider, apiKey, baseURL);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    auto ids = usableModelIDs(entries);
    if (ids.empty()) co_return AIKeyVerificationResult::valid(std::vector<std::string>{}, "API Key 有效，但未返回可用文本模型");
    co_return AIKeyVerificationResult::valid(std::move(ids));
  }
  try {
    std::rethrow_exception(failure);
  } catch (const AIProviderError& error) {
    if (error.errorCase() != AIProviderError::Case::httpError) {
      co_return AIKeyVerificationResult::invalid(error.what());
    }
    switch (error.statusCode()) {
      case 401: co_return AIKeyVerificationResult::invalid("API Key 无效");
      case 402: co_return AIKeyVerificationResult::invalid("账户余额/配额不足");
      case 403: co_return AIKeyVerificationResult::invalid("API Key 权限不足");
      case 404: co_return AIKeyVerificationResult::invalid("模型在该供应商不存在");
      case 429: co_return AIKeyVerificationResult::valid(std::nullopt, "API Key 有效，但当前请求被限流");
      default:
        co_return AIKeyVerificationResult::invalid("模型列表获取失败：HTTP " + std::to_string(error.statusCode()));
    }
  } catch (const std::exception& error) {
    co_return AIKeyVerificationResult::invalid(std::string("网络错误：") + error.what());
  }
}

awaitable<AIModelVerificationResult> DefaultAIProviderService::verifyModel(AIProvider provider, std::string model,
                                                                           std::optional<std::string> apiKey,
                                                                           std::optional<std::string> baseURL) {
  const std::string id(UnicodeText::trimmingWhitespaceAndNewlines(model));
  if (id.empty()) co_return AIModelVerificationResult::invalid("模型不能为空");
  switch (provider) {
    case AIProvider::localMLX: co_return co_await options_.localModelCheck(id);
    case AIProvider::grokSubscription:
    case AIProvider::codexSubscription: co_return AIModelVerificationResult::invalid("订阅模型不支持此验证路径");
    case AIProvider::ollama: co_return co_await probeOllamaModel(id, std::move(baseURL));
    default: break;
  }
  if (!hasKey(apiKey)) co_return AIModelVerificationResult::invalid("缺少 API Key");
  if (provider == AIProvider::anthropic) co_return co_await probeAnthropicModel(id, *apiKey);
  std::optional<std::string> url;
  if (provider == AIProvider::cloudflare || provider == AIProvider::customOpenAI) {
    url = ProviderBaseURLs::chatCompletionsURL(baseURL, provider == AIProvider::cloudflare);
  } else {
    url = ProviderEndpoints::defaultBaseURL(provider);
  }
  if (!url || !platform::Url::parse(*url)) co_return AIModelVerificationResult::invalid("无效的 API 端点");
  co_return co_await probeChatCompletion(id, *apiKey, *url);
}

awaitable<AIModelVerificationResult> DefaultAIProviderService::verifyModel(AIProviderConfig config,
                                                                           std::optional<std::string> apiKey,
                                                                           std::optional<std::string> baseURL) {
  std::string model(UnicodeText::trimmingWhitespaceAndNewlines(config.selectedModel));
  if (model.empty()) co_return AIModelVerificationResult::invalid("模型不能为空");
  switch (config.provider) {
    case AIProvider::ollama:
    case AIProvider::grokSubscription:
    case AIProvider::codexSubscription:
      co_return co_await validateWithRetry(std::move(config), std::move(apiKey), std::move(baseURL), std::move(model));
    case AIProvider::localMLX: co_return co_await options_.localModelCheck(std::move(model));
    case AIProvider::parlixCloud: co_return co_await options_.parlixCloudCheck();
    default: break;
  }
  if (!hasKey(apiKey)) co_return AIModelVerificationResult::invalid("缺少 API Key");
  co_return co_await validateWithRetry(std::move(config), std::move(apiKey), std::move(baseURL), std::move(model));
}

awaitable<std::string> DefaultAIProviderService::getChecked(std::string url, platform::HttpHeaders headers,
                                                            std::chrono::milliseconds timeout) {
  if (!platform::Url::parse(url)) throw AIProviderError::invalidURL();
  const bool carriesKey = headers.contains("Authorization") || headers.contains("x-api-key") ||
                          headers.contains("x-goog-api-key") || headers.contains("xi-api-key");
  if (carriesKey && !ProviderEndpoints::isAllowedForKey(url)) throw AIProviderError::invalidURL();
  platform::HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.idleTimeout = timeout;
  auto response = co_await http_->send(std::move(request));
  // A redirect is never followed: a key must not travel to the place it points at.
  if (response.status() <= 0) throw AIProviderError::invalidResponse();
  if (response.status() < 200 || response.status() > 299) throw AIProviderError::httpError(response.status());
  co_return std::move(response.body);
}

awaitable<nlohmann::json> DefaultAIProviderService::fetchCatalogJSON(std::string url, platform::HttpHeaders headers) {
  const std::string body = co_await getChecked(std::move(url), std::move(headers), std::chrono::seconds(15));
  co_return nlohmann::json::parse(body);
}

}  // namespace parlix
