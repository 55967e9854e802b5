// The app's provider service: model catalogues of the language-model and speech providers,
// API-key checks, model probes and the production-call validation of a configuration.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/AI/AIProviderRunning.h"
#include "Parlix/AI/AIProviderServing.h"
#include "Parlix/AI/SubscriptionRuntimeRouter.h"
#include "Parlix/Settings/ASREngine.h"
#include "Platform/Net/HttpClient.h"

namespace parlix {

// How a provider service is put together; every empty member takes the app's default.
struct DefaultAIProviderServiceOptions {
  using ModelCheck = std::function<awaitable<AIModelVerificationResult>()>;
  using LocalModelCheck = std::function<awaitable<AIModelVerificationResult>(std::string model)>;

  // Runs the production-call validation; default: a cloud runner over the same client
  // with the local adapter.
  std::shared_ptr<AIProviderRunning> modelRunner;
  // Default: the shared Codex and Grok runtimes.
  std::shared_ptr<SubscriptionEnhancementRouting> subscriptionRouter;
  // The own cloud's model check; default: the own-cloud account's provider check.
  ModelCheck parlixCloudCheck;
  // The files of a local model; default: the local registry's installation status.
  LocalModelCheck localModelCheck;
  // The production-call validation's pause before its one retry, and its limits.
  std::chrono::milliseconds retryPause = std::chrono::seconds(2);
  double runnerLimitSeconds = 30;
  double subscriptionLimitSeconds = 15;
};

// Safe to call concurrently from any thread: every call stands alone and the service's
// collaborators never change after creation. Requests of one call are awaited one after
// another, except the concurrent probes of a custom endpoint's candidate roots.
class DefaultAIProviderService final : public AIProviderServing,
                                       public std::enable_shared_from_this<DefaultAIProviderService> {
 public:
  using ModelCheck = DefaultAIProviderServiceOptions::ModelCheck;
  using LocalModelCheck = DefaultAIProviderServiceOptions::LocalModelCheck;
  using Options = DefaultAIProviderServiceOptions;

  // One probed candidate root of a custom endpoint.
  struct EndpointProbeOutcome {
    enum class Kind { success, http, transport, invalidResponse };
    Kind kind = Kind::invalidResponse;
    std::vector<AIModelCatalogEntry> entries;  // success
    int statusCode = 0;                        // http
    std::string description;                   // transport
  };
  struct EndpointProbe {
    int rank = 0;
    std::string root;
    EndpointProbeOutcome outcome;
  };

  static std::shared_ptr<DefaultAIProviderService> shared();
  static std::shared_ptr<DefaultAIProviderService> create(asio::any_io_executor executor,
                                                          std::shared_ptr<platform::HttpClient> http,
                                                          Options options = {});

  awaitable<std::vector<AIModelCatalogEntry>> fetchModelCatalog(AIProvider provider, std::optional<std::string> apiKey,
                                                                std::optional<std::string> baseURL) override;
  awaitable<std::vector<std::string>> fetchModels(AIProvider provider, std::optional<std::string> apiKey,
                                                  std::optional<std::string> baseURL) override;
  awaitable<AIKeyVerificationResult> verifyAPIKey(AIProvider provider, std::string apiKey,
                                                  std::optional<std::string> baseURL) override;
  awaitable<AIModelVerificationResult> verifyModel(AIProvider provider, std::string model,
                                                   std::optional<std::string> apiKey,
                                                   std::optional<std::string> baseURL) override;
  awaitable<AIModelVerificationResult> verifyModel(AIProviderConfig config, std::optional<std::string> apiKey,
                                                   std::optional<std::string> baseURL) override;
  // The remote model list of a cloud speech engine (Deepgram, Soniox, Groq, ElevenLabs,
  // OpenRouter); empty without a request for every other engine.
  awaitable<std::vector<ASRModelCatalogEntry>> fetchASRModelCatalog(ASREngine engine,
                                                                    std::optional<std::string> apiKey);

  // ----- Rules shared with the health refresh, the pipeline and the settings. Pure; any thread.

  static std::vector<std::string> usableModelIDs(const std::vector<AIModelCatalogEntry>& entries);
  // Any error as a result that is never verified: cancellation and lost connectivity are
  // indeterminate; known failures carry their code.
  static AIModelVerificationResult aiFailureDescription(std::exception_ptr error);
  static AIEnhancementFailureCode failureCode(int httpStatus);
  static AIEnhancementFailureCode verificationStatus(bool passed, const std::optional<std::string>& message);
  static AIModelVerificationResult subscriptionDenialResult(std::string_view reason);
  static bool isRetryableUnknownFailure(const AIModelVerificationResult& result);
  // The configuration with the result recorded; an indeterminate result changes nothing.
  static AIProviderConfig updateVerificationStatus(AIProviderConfig config, const AIModelVerificationResult& result,
                                                   Date checkedAt);
  // The entries of an OpenAI-compatible model list ("data"), or nothing for another body.
  static std::optional<std::vector<AIModelCatalogEntry>> parseOpenAICompatibleCatalog(const std::string& body);
  // The Cloudflare model search URL of one page.
  static std::string cloudflareSearchURL(const std::string& accountRoot, int page);

  struct Private {};
  DefaultAIProviderService(Private, asio::any_io_executor executor, std::shared_ptr<platform::HttpClient> http,
                           Options options);

 private:
  // Catalogue readers.
  awaitable<std::vector<AIModelCatalogEntry>> fetchOpenAICompatibleCatalog(std::string url,
                                                                           std::optional<std::string> apiKey);
  awaitable<std::vector<AIModelCatalogEntry>> fetchOpenRouterCatalog(std::optional<std::string> apiKey);
  awaitable<std::vector<AIModelCatalogEntry>> fetchOllamaCatalog(std::optional<std::string> baseURL);
  awaitable<std::vector<AIModelCatalogEntry>> fetchXAICatalog(std::optional<std::string> apiKey);
  awaitable<std::vector<AIModelCatalogEntry>> fetchCerebrasCatalog(std::optional<std::string> apiKey);
  awaitable<std::vector<AIModelCatalogEntry>> fetchAnthropicCatalog(std::optional<std::string> apiKey);
  awaitable<std::vector<AIModelCatalogEntry>> fetchGeminiCatalog(std::optional<std::string> apiKey);
  awaitable<std::vector<AIModelCatalogEntry>> fetchCloudflareCatalog(std::optional<std::string> apiKey,
                                                                     std::optional<std::string> baseURL);
  awaitable<std::vector<AIModelCatalogEntry>> fetchCloudflareModelPages(std::optional<std::string> apiKey,
                                                                        std::string accountRoot);
  // One GET whose reply passes the status check; returns the body.
  awaitable<std::string> getChecked(std::string url, platform::HttpHeaders headers, std::chrono::milliseconds timeout);
  awaitable<nlohmann::json> fetchCatalogJSON(std::string url, platform::HttpHeaders headers);

  // Speech-model readers.
  awaitable<std::vector<ASRModelCatalogEntry>> fetchDeepgramModels(std::optional<std::string> apiKey);
  awaitable<std::vector<ASRModelCatalogEntry>> fetchSonioxModels(std::optional<std::string> apiKey);
  awaitable<std::vector<ASRModelCatalogEntry>> fetchGroqTranscriptionModels(std::optional<std::string> apiKey);
  awaitable<std::vector<ASRModelCatalogEntry>> fetchElevenLabsModels(std::optional<std::string> apiKey);
  awaitable<std::vector<ASRModelCatalogEntry>> fetchOpenRouterTranscriptionModels(std::optional<std::string> apiKey);

  // Probes and key checks.
  awaitable<AIModelVerificationResult> probeAnthropicModel(std::string model, std::string apiKey);
  awaitable<AIModelVerificationResult> probeOllamaModel(std::string model, std::optional<std::string> baseURL);
  awaitable<AIModelVerificationResult> probeChatCompletion(std::string model, std::string apiKey, std::string url);
  awaitable<AIKeyVerificationResult> verifyCustomEndpointKey(std::string apiKey, std::optional<std::string> baseURL);
  awaitable<AIKeyVerificationResult> verifyCloudflareKey(std::string apiKey, std::optional<std::string> baseURL);
  awaitable<AIKeyVerificationResult> verifyNVIDIAKey(std::string apiKey);
  awaitable<std::vector<EndpointProbe>> probeEndpoints(std::vector<std::string> roots, std::string apiKey);
  awaitable<EndpointProbe> probeEndpoint(int rank, std::string root, std::string apiKey);

  // The production-call validation, once and with its retry.
  awaitable<AIModelVerificationResult> runProductionValidation(AIProviderConfig config,
                                                               std::optional<std::string> apiKey,
                                                               std::optional<std::string> baseURL, std::string model);
  awaitable<AIModelVerificationResult> validateWithRetry(AIProviderConfig config, std::optional<std::string> apiKey,
                                                         std::optional<std::string> baseURL, std::string model);

  asio::any_io_executor executor_;
  std::shared_ptr<platform::HttpClient> http_;
  Options options_;
};

}  // namespace parlix
