// The production-call validation: a real rewriting request on a fixed sample transcript,
// sent the way a live dictation sends it, with one retry for failures of unknown cause.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Parlix/AI/DefaultAIProviderService.h"
#include "Parlix/Settings/CustomPrompt.h"
#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "Shared/AIEnhancement/AIEnhancementPromptRuntimeContext.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::string_view kSampleTranscript = "我刚才跟团队确认了项目发布计划今天先修复模型调用问题然后补充测试最后把结果记录下来";

AIEnhancementPromptMessages sampleMessages() {
  AIEnhancementPromptRuntimeContext::Fields fields;
  fields.transcription = std::string(kSampleTranscript);
  fields.datetime = AIEnhancementPromptRuntimeContext::currentDatetime();
  const AIEnhancementPromptRuntimeContext context(std::move(fields));
  const auto prompts = CustomPrompt::predefinedPrompts(InterfaceLanguage::system);
  return AIEnhancementPromptBuilder::envelope(prompts.front().promptText, context, false).messages();
}

AIModelVerificationResult judged(const RefinexOutput& output) {
  if (UnicodeText::trimmingWhitespaceAndNewlines(output.text).empty()) {
    return AIModelVerificationResult::invalid("AI 返回空内容");
  }
  return AIModelVerificationResult::valid("生产调用验证通过");
}

}  // namespace

awaitable<AIModelVerificationResult> DefaultAIProviderService::runProductionValidation(
    AIProviderConfig config, std::optional<std::string> apiKey, std::optional<std::string> baseURL, std::string model) {
  AIEnhancementPromptMessages messages = sampleMessages();
  std::exception_ptr failure;
  std::optional<AIModelVerificationResult> result;
  try {
    if (AIProviders::isSubscriptionAgent(config.provider)) {
      const auto snapshot = co_await options_.subscriptionRouter->eligibilitySnapshot(config.provider, model, std::nullopt);
      const auto eligibility = AIConsumerPolicy::resolve(AIConsumer::dailyLivePrimary, config.provider, snapshot);
      if (eligibility.kind != ConsumerEligibility::Kind::eligible) {
        result = subscriptionDenialResult(eligibility.reason);
      } else {
        auto run = options_.subscriptionRouter->enhance(config.provider, model, std::move(messages), 15000,
                                                        config.reasoningEffort.value_or("low"), config.serviceTier,
                                                        std::nullopt, AIDraftHandler());
        const auto output = co_await withTimeout(options_.subscriptionLimitSeconds, std::move(run));
        result = judged(output);
      }
    } else {
      auto request = AIProviderRunRequest::make(std::string(kSampleTranscript), config.provider, model,
                                                std::move(baseURL), std::move(apiKey), 30000, std::move(messages),
                                                std::nullopt, AIProviderRunRequest::OutputMode::enhancement);
      AIDraftHandler ignoreDrafts;
      // A runner that streams is validated on its streamed path, as a dictation uses it.
      if (options_.modelRunner->capabilities(config.provider).supportsDraftStreaming) {
        ignoreDrafts = [](std::string) -> awaitable<void> { co_return; };
      }
      auto run = options_.modelRunner->run(std::move(request), std::move(ignoreDrafts));
      const auto output = co_await withTimeout(options_.runnerLimitSeconds, std::move(run));
      result = judged(output);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return aiFailureDescription(failure);
  co_return std::move(*result);
}

awaitable<AIModelVerificationResult> DefaultAIProviderService::validateWithRetry(AIProviderConfig config,
                                                                                 std::optional<std::string> apiKey,
                                                                                 std::optional<std::string> baseURL,
                                                                                 std::string model) {
  auto first = co_await runProductionValidation(config, apiKey, baseURL, model);
  if (!isRetryableUnknownFailure(first)) co_return first;
  asio::steady_timer pause(co_await asio::this_coro::executor, options_.retryPause);
  boost::system::error_code ignored;
  co_await pause.async_wait(asio::redirect_error(use_awaitable, ignored));
  co_return co_await runProductionValidation(std::move(config), std::move(apiKey), std::move(baseURL), std::move(model));
}

}  // namespace parlix
