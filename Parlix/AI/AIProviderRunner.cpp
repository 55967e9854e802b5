// The run dispatcher and the local provider adapter.
#include "Parlix/AI/AIProviderRunner.h"

#include <algorithm>
#include <mutex>

#include "Parlix/AI/DefaultRefinex.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::mutex gLocalClientMutex;
std::shared_ptr<LocalMLXRunClient> gLocalClient;

// Reaches whichever client is installed at the time of each call.
class InstalledLocalClient final : public LocalMLXRunClient {
 public:
  awaitable<LocalMLXRunTelemetry> enhanceWithTelemetry(std::string text, std::string model, int64_t timeoutMs,
                                                       AIEnhancementPromptMessages promptMessages,
                                                       std::optional<std::string> prefillSessionID,
                                                       AIDraftHandler onDraft) override {
    auto client = current();
    co_return co_await client->enhanceWithTelemetry(std::move(text), std::move(model), timeoutMs,
                                                    std::move(promptMessages), std::move(prefillSessionID),
                                                    std::move(onDraft));
  }

  awaitable<LocalMLXCompletionXPCResponse> complete(std::string prompt, std::string model, int64_t timeoutMs,
                                                    int64_t maxTokens, float temperature, float repetitionPenalty,
                                                    std::optional<std::string> chatSystemPrompt,
                                                    bool usesInputCompletionLimits) override {
    auto client = current();
    co_return co_await client->complete(std::move(prompt), std::move(model), timeoutMs, maxTokens, temperature,
                                        repetitionPenalty, std::move(chatSystemPrompt), usesInputCompletionLimits);
  }

 private:
  static std::shared_ptr<LocalMLXRunClient> current() {
    auto client = AIProviderRunner::localClient();
    if (!client) throw SharedError::xpcServiceUnavailable("本地模型服务不可用");
    return client;
  }
};

RefinexOutput emptyInputOutput(const std::string& text) { return RefinexOutput{text, text, "empty_input", {}, {}}; }

}  // namespace

awaitable<RefinexOutput> LocalMLXProviderAdapter::run(AIProviderRunRequest request, AIDraftHandler onDraft) {
  if (request.text.empty()) co_return emptyInputOutput(request.text);
  if (request.outputMode == AIProviderRunRequest::OutputMode::completion) {
    const int64_t characters = static_cast<int64_t>(UnicodeText::characterCount(request.text));
    const int64_t maxTokens = request.maxOutputTokens.value_or(std::max<int64_t>(1024, 2 * characters + 64));
    auto reply = co_await mlx_->complete(request.promptMessages.user, request.model, request.timeoutMs, maxTokens, 0.0f,
                                         1.08f, request.promptMessages.system, false);
    if (UnicodeText::trimmingWhitespaceAndNewlines(reply.rawText).empty()) {
      throw SharedError::aiEnhancementFailed("AI 返回空内容");
    }
    co_return RefinexOutput{reply.rawText, reply.rawText, "none", std::nullopt, reply.metrics.stopReason};
  }
  auto telemetry = co_await mlx_->enhanceWithTelemetry(request.text, request.model, request.timeoutMs,
                                                       request.promptMessages, request.prefillSessionID,
                                                       std::move(onDraft));
  co_return RefinexOutput{telemetry.text, telemetry.text, "local_mlx", std::nullopt, telemetry.stopReason};
}

std::shared_ptr<AIProviderRunner> AIProviderRunner::live() {
  static const auto runner = std::make_shared<AIProviderRunner>(DefaultRefinex::shared(), installedLocalAdapter());
  return runner;
}

std::shared_ptr<AIProviderRunning> AIProviderRunner::installedLocalAdapter() {
  static const auto adapter = std::make_shared<LocalMLXProviderAdapter>(std::make_shared<InstalledLocalClient>());
  return adapter;
}

void AIProviderRunner::installLocalClient(std::shared_ptr<LocalMLXRunClient> client) {
  std::lock_guard lock(gLocalClientMutex);
  gLocalClient = std::move(client);
}

std::shared_ptr<LocalMLXRunClient> AIProviderRunner::localClient() {
  std::lock_guard lock(gLocalClientMutex);
  return gLocalClient;
}

AIProviderRunCapabilities AIProviderRunner::capabilities(AIProvider provider) const {
  return provider == AIProvider::localMLX ? localMLX_->capabilities(provider) : http_->capabilities(provider);
}

awaitable<RefinexOutput> AIProviderRunner::run(AIProviderRunRequest request, AIDraftHandler onDraft) {
  auto& runner = request.provider == AIProvider::localMLX ? localMLX_ : http_;
  co_return co_await runner->run(std::move(request), std::move(onDraft));
}

awaitable<void> AIProviderRunner::prewarmConnection(std::string url) { co_await http_->prewarmConnection(std::move(url)); }

AIProviderRunRequest AIProviderRunRequest::make(std::string text, AIProvider provider, std::string model,
                                                std::optional<std::string> baseURL, std::optional<std::string> apiKey,
                                                int64_t timeoutMs, AIEnhancementPromptMessages promptMessages,
                                                std::optional<std::string> prefillSessionID, OutputMode outputMode,
                                                std::optional<int64_t> maxOutputTokens,
                                                std::optional<ParlixCloudPurpose> parlixCloudPurpose) {
  AIProviderRunRequest request;
  request.text = std::move(text);
  request.provider = provider;
  request.model = std::move(model);
  request.baseURL = std::move(baseURL);
  request.apiKey = std::move(apiKey);
  request.timeoutMs = timeoutMs;
  request.promptMessages = std::move(promptMessages);
  request.prefillSessionID = std::move(prefillSessionID);
  request.outputMode = outputMode;
  if (maxOutputTokens) request.maxOutputTokens = std::max<int64_t>(1, *maxOutputTokens);
  request.parlixCloudPurpose = parlixCloudPurpose;
  return request;
}

}  // namespace parlix
