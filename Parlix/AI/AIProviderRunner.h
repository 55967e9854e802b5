// The dispatcher of language-model runs: the local model's runs go to the local client,
// every other run to the cloud runner.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Parlix/AI/AIProviderRunning.h"
#include "Shared/LocalMLX/LocalMLXCompletionRecords.h"

namespace parlix {

// What a local rewrite returns that the provider contract needs.
struct LocalMLXRunTelemetry {
  std::string text;
  std::optional<std::string> stopReason;
};

// The two calls the local provider adapter makes of the app's client of the local
// language-model service. The client implements it; every call: any thread.
class LocalMLXRunClient {
 public:
  virtual ~LocalMLXRunClient() = default;
  virtual awaitable<LocalMLXRunTelemetry> enhanceWithTelemetry(std::string text, std::string model,
                                                               int64_t timeoutMs,
                                                               AIEnhancementPromptMessages promptMessages,
                                                               std::optional<std::string> prefillSessionID,
                                                               AIDraftHandler onDraft) = 0;
  virtual awaitable<LocalMLXCompletionXPCResponse> complete(std::string prompt, std::string model, int64_t timeoutMs,
                                                            int64_t maxTokens, float temperature,
                                                            float repetitionPenalty,
                                                            std::optional<std::string> chatSystemPrompt,
                                                            bool usesInputCompletionLimits) = 0;
};

// Turns a run into a call of the local client. A value; any thread.
class LocalMLXProviderAdapter final : public AIProviderRunning {
 public:
  explicit LocalMLXProviderAdapter(std::shared_ptr<LocalMLXRunClient> mlx) : mlx_(std::move(mlx)) {}

  AIProviderRunCapabilities capabilities(AIProvider) const override { return AIProviderRunCapabilities::draftStreaming(); }
  // Empty text: "empty_input" without a call. Completion: the answer as it is ("none"),
  // failing on a blank one. Enhancement: the client's text ("local_mlx").
  awaitable<RefinexOutput> run(AIProviderRunRequest request, AIDraftHandler onDraft) override;
  using AIProviderRunning::run;

 private:
  std::shared_ptr<LocalMLXRunClient> mlx_;
};

// Holds no state of its own; copies share the two runners. Any thread.
class AIProviderRunner final : public AIProviderRunning {
 public:
  AIProviderRunner(std::shared_ptr<AIProviderRunning> http, std::shared_ptr<AIProviderRunning> localMLX)
      : http_(std::move(http)), localMLX_(std::move(localMLX)) {}

  // The app's runner: the shared cloud runner and the local adapter over the installed
  // local client (see installLocalClient). Made on first use.
  static std::shared_ptr<AIProviderRunner> live();
  // The local client that live() and the provider service reach. Until the app installs
  // one, local runs fail with the service-unavailable error. Any thread; call before
  // the first local run.
  static void installLocalClient(std::shared_ptr<LocalMLXRunClient> client);
  static std::shared_ptr<LocalMLXRunClient> localClient();
  // The local adapter over whichever client is installed at the time of each run.
  static std::shared_ptr<AIProviderRunning> installedLocalAdapter();

  AIProviderRunCapabilities capabilities(AIProvider provider) const override;
  awaitable<RefinexOutput> run(AIProviderRunRequest request, AIDraftHandler onDraft) override;
  using AIProviderRunning::run;
  awaitable<void> prewarmConnection(std::string url) override;

 private:
  std::shared_ptr<AIProviderRunning> http_;
  std::shared_ptr<AIProviderRunning> localMLX_;
};

}  // namespace parlix
