// Consumer rules and the subscription runtime router.
#include "Parlix/AI/SubscriptionRuntimeRouter.h"

#include <chrono>

#include "CodexRuntime/CodexRuntimeManager.h"
#include "GrokRuntime/GrokRuntimeManager.h"
#include "Parlix/AI/AIModelSpeedMeasurements.h"
#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/EnhancementOutputRules.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

constexpr EnumTable<AIConsumer, 12> kConsumers{{{
    {AIConsumer::dailyLivePrimary, "dailyLivePrimary"},
    {AIConsumer::dailyFallbackSearch, "dailyFallbackSearch"},
    {AIConsumer::historyReEnhancement, "historyReEnhancement"},
    {AIConsumer::asrRetryImplicitReEnhancement, "asrRetryImplicitReEnhancement"},
    {AIConsumer::promptTest, "promptTest"},
    {AIConsumer::allModelBenchmark, "allModelBenchmark"},
    {AIConsumer::meetingInherit, "meetingInherit"},
    {AIConsumer::meetingCustom, "meetingCustom"},
    {AIConsumer::meetingAuxiliary, "meetingAuxiliary"},
    {AIConsumer::inputCompletionFollow, "inputCompletionFollow"},
    {AIConsumer::inputCompletionCustom, "inputCompletionCustom"},
    {AIConsumer::legacyLiveTestHarness, "legacyLiveTestHarness"},
}}};

}  // namespace

std::string_view AIConsumerPolicy::rawValue(AIConsumer consumer) { return kConsumers.raw(consumer); }

std::optional<AIConsumer> AIConsumerPolicy::consumer(std::string_view raw) { return kConsumers.parse(raw); }

AIProviderKind AIConsumerPolicy::kind(AIProvider provider) {
  switch (provider) {
    case AIProvider::codexSubscription: return AIProviderKind::codexSubscription;
    case AIProvider::grokSubscription: return AIProviderKind::grokSubscription;
    case AIProvider::ollama: return AIProviderKind::ollama;
    case AIProvider::localMLX: return AIProviderKind::localMLX;
    default: return AIProviderKind::apiKeyCloud;
  }
}

ConsumerCapability AIConsumerPolicy::capability(AIConsumer consumer, AIProviderKind kind) {
  if (kind != AIProviderKind::codexSubscription && kind != AIProviderKind::grokSubscription) {
    return ConsumerCapability::allowed();
  }
  const std::string prefix = kind == AIProviderKind::codexSubscription ? "codex" : "grok";
  switch (consumer) {
    case AIConsumer::dailyFallbackSearch: return ConsumerCapability::denied(prefix + "_not_in_fallback");
    case AIConsumer::asrRetryImplicitReEnhancement:
      return ConsumerCapability::denied(prefix + "_not_in_implicit_reenhancement");
    case AIConsumer::allModelBenchmark: return ConsumerCapability::denied(prefix + "_not_in_benchmark");
    case AIConsumer::inputCompletionFollow:
    case AIConsumer::inputCompletionCustom: return ConsumerCapability::denied("input_completion_local_only");
    case AIConsumer::legacyLiveTestHarness: return ConsumerCapability::denied("use_dedicated_subscription_probe");
    default: return ConsumerCapability::allowed();
  }
}

ConsumerEligibility AIConsumerPolicy::resolve(AIConsumer consumer, AIProvider provider,
                                              const SubscriptionEligibilitySnapshot& snapshot) {
  using K = ConsumerEligibility::Kind;
  const auto policy = capability(consumer, kind(provider));
  if (!policy.isAllowed) return {K::notSupported, policy.reason};
  if (!snapshot.cliInstalled) return {K::temporarilyUnavailable, "cli_missing"};
  if (snapshot.accountConnected == false) return {K::temporarilyUnavailable, "relogin_required"};
  if (snapshot.selectedModelInCatalog == false) return {K::temporarilyUnavailable, "model_removed"};
  return {K::eligible, {}};
}

std::shared_ptr<SubscriptionAgentRuntime> subscriptionRuntime(AIProvider provider) {
  if (provider == AIProvider::grokSubscription) return GrokRuntimeManager::shared();
  if (provider == AIProvider::codexSubscription) return CodexRuntimeManager::shared();
  return nullptr;
}

awaitable<RefinexOutput> SubscriptionRuntimeRouter::enhance(AIProvider provider, std::string model,
                                                            AIEnhancementPromptMessages promptMessages,
                                                            int64_t timeoutMs,
                                                            std::optional<std::string> reasoningEffort,
                                                            std::optional<std::string> serviceTier,
                                                            std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                                            AIDraftHandler onDraft) {
  auto runtime = resolve_(provider);
  if (!runtime) throw AIProviderError::unsupportedProvider(provider);
  const auto started = std::chrono::steady_clock::now();
  const bool audio = promptMessages.inputAudioWAV.has_value();
  auto answer = co_await runtime->enhance(model, std::move(promptMessages), timeoutMs, reasoningEffort, serviceTier,
                                          prewarmHandle, std::move(onDraft));
  auto extracted = EnhancementOutputRules::extractEnhancementText(answer.text);
  if (extracted.text.empty()) throw SharedError::aiEnhancementFailed("AI 返回空内容");
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() == asio::cancellation_type::none) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string key =
        AIModelSpeedMeasurements::measurementKey(provider, model, std::nullopt, reasoningEffort, serviceTier, audio);
    auto* store = measurements_;
    auto record = [store, key, seconds]() -> awaitable<void> {
      (store ? *store : AIModelSpeedMeasurements::shared()).recordResponseSeconds(seconds, key);
      co_return;
    };
    co_await onMain(record());
  }
  std::string action;
  for (const std::string& part : {answer.cleanupAction, extracted.cleanupAction}) {
    if (part.empty() || part == "none") continue;
    if (!action.empty()) action += ",";
    action += part;
  }
  co_return RefinexOutput{answer.rawText, std::move(extracted.text), action.empty() ? "none" : action,
                          answer.decodeTokensPerSecond, answer.terminationReason};
}

awaitable<SubscriptionEligibilitySnapshot> SubscriptionRuntimeRouter::eligibilitySnapshot(
    AIProvider provider, std::optional<std::string> selectedModel,
    std::optional<SubscriptionPrewarmHandle> awaitingPrewarm) {
  auto runtime = resolve_(provider);
  if (!runtime) co_return SubscriptionEligibilitySnapshot{false, false, false};
  co_return co_await runtime->refreshedEligibilitySnapshot(std::move(selectedModel), awaitingPrewarm);
}

awaitable<void> SubscriptionRuntimeRouter::discardPrewarm(AIProvider provider, SubscriptionPrewarmHandle handle) {
  if (auto runtime = resolve_(provider)) co_await runtime->discardEnhancementPrewarm(handle);
}

awaitable<bool> SubscriptionRuntimeRouter::supportsAudioInput(AIProvider provider, std::string model) {
  auto runtime = resolve_(provider);
  if (!runtime) co_return false;
  co_return co_await runtime->supportsAudioInput(std::move(model));
}

}  // namespace parlix
