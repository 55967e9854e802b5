// Which features may use which kind of language-model provider, and the router through
// which rewrites reach the two coding-agent subscription runtimes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AgentRuntimeCore/SubscriptionAgentRuntime.h"
#include "Parlix/AI/AIProviderRunning.h"

namespace parlix {

class AIModelSpeedMeasurements;

// The features that consume a language model; raw values are the case names.
enum class AIConsumer {
  dailyLivePrimary, dailyFallbackSearch, historyReEnhancement, asrRetryImplicitReEnhancement, promptTest,
  allModelBenchmark, meetingInherit, meetingCustom, meetingAuxiliary, inputCompletionFollow, inputCompletionCustom,
  legacyLiveTestHarness,
};

enum class AIProviderKind { codexSubscription, grokSubscription, apiKeyCloud, ollama, localMLX, appleFoundationModel };

// A value; any thread.
struct ConsumerCapability {
  bool isAllowed = true;
  std::string reason;  // when denied
  static ConsumerCapability allowed() { return {true, {}}; }
  static ConsumerCapability denied(std::string reason) { return {false, std::move(reason)}; }
  bool operator==(const ConsumerCapability&) const = default;
};

// A value; any thread.
struct ConsumerEligibility {
  enum class Kind { eligible, temporarilyUnavailable, notSupported };
  Kind kind = Kind::eligible;
  std::string reason;  // when not eligible
  bool operator==(const ConsumerEligibility&) const = default;
};

// Stateless; any thread.
struct AIConsumerPolicy {
  static std::string_view rawValue(AIConsumer consumer);
  static std::optional<AIConsumer> consumer(std::string_view raw);
  static AIProviderKind kind(AIProvider provider);
  // Every consumer may use the cloud, Ollama, local and on-device kinds; the
  // subscriptions serve only live, history, prompt-test and meeting requests.
  static ConsumerCapability capability(AIConsumer consumer, AIProviderKind kind);
  // The policy first, then the runtime's state: "cli_missing", "relogin_required",
  // "model_removed" (unknown facts count as fine).
  static ConsumerEligibility resolve(AIConsumer consumer, AIProvider provider,
                                     const SubscriptionEligibilitySnapshot& snapshot);
};

// What the pipeline and the provider service ask of the subscription runtimes. Any thread.
class SubscriptionEnhancementRouting {
 public:
  virtual ~SubscriptionEnhancementRouting() = default;
  // Throws AIProviderError::unsupportedProvider for a provider without a runtime, the
  // runtime's failures unchanged, and "AI 返回空内容" for an answer without text.
  virtual awaitable<RefinexOutput> enhance(AIProvider provider, std::string model,
                                           AIEnhancementPromptMessages promptMessages, int64_t timeoutMs,
                                           std::optional<std::string> reasoningEffort,
                                           std::optional<std::string> serviceTier,
                                           std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                           AIDraftHandler onDraft) = 0;
  // The all-false snapshot for a provider without a runtime.
  virtual awaitable<SubscriptionEligibilitySnapshot> eligibilitySnapshot(
      AIProvider provider, std::optional<std::string> selectedModel,
      std::optional<SubscriptionPrewarmHandle> awaitingPrewarm) = 0;
  virtual awaitable<void> discardPrewarm(AIProvider provider, SubscriptionPrewarmHandle handle) = 0;
  virtual awaitable<bool> supportsAudioInput(AIProvider provider, std::string model) = 0;
};

// The shared Codex or Grok runtime manager of a subscription provider; none otherwise.
std::shared_ptr<SubscriptionAgentRuntime> subscriptionRuntime(AIProvider provider);

// A value; any thread. Response times of completed rewrites go to the speed store on the
// main thread.
class SubscriptionRuntimeRouter final : public SubscriptionEnhancementRouting {
 public:
  using Resolve = std::function<std::shared_ptr<SubscriptionAgentRuntime>(AIProvider)>;

  // Default: subscriptionRuntime() and the shared speed store.
  explicit SubscriptionRuntimeRouter(Resolve resolve = subscriptionRuntime,
                                     AIModelSpeedMeasurements* measurements = nullptr)
      : resolve_(std::move(resolve)), measurements_(measurements) {}

  awaitable<RefinexOutput> enhance(AIProvider provider, std::string model, AIEnhancementPromptMessages promptMessages,
                                   int64_t timeoutMs, std::optional<std::string> reasoningEffort,
                                   std::optional<std::string> serviceTier,
                                   std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                   AIDraftHandler onDraft) override;
  awaitable<SubscriptionEligibilitySnapshot> eligibilitySnapshot(
      AIProvider provider, std::optional<std::string> selectedModel,
      std::optional<SubscriptionPrewarmHandle> awaitingPrewarm) override;
  awaitable<void> discardPrewarm(AIProvider provider, SubscriptionPrewarmHandle handle) override;
  awaitable<bool> supportsAudioInput(AIProvider provider, std::string model) override;

 private:
  Resolve resolve_;
  AIModelSpeedMeasurements* measurements_;
};

}  // namespace parlix
