// Rewriting and input completion on the platform's on-device model.
#include "Parlix/AI/AppleFoundationModelsService.h"

#include <fmt/format.h>

#include <boost/system/system_error.hpp>

#include "Parlix/AI/AIProviderNetwork.h"
#include "Parlix/AI/AppleFoundationModelsPromptBudget.h"
#include "Parlix/AI/EnhancementOutputRules.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Budget = AppleFoundationModelsPromptBudget;
using Clock = std::chrono::steady_clock;

std::string budgetFields(const Budget::Selection& selection, const std::vector<Budget::Candidate>& candidates,
                         int64_t contextSize) {
  return fmt::format("variant={} promptTokens={} contextSize={} responseReserveTokens={}",
                     Budget::rawValue(candidates[selection.candidateIndex].variant), selection.promptTokens,
                     contextSize, selection.responseReserveTokens);
}

RefinexOutput finished(const std::string& answer) {
  const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(answer));
  if (trimmed.empty()) throw SharedError::aiEnhancementFailed("Apple FM 返回空内容");
  auto extracted = EnhancementOutputRules::extractEnhancementText(trimmed);
  if (extracted.text.empty()) throw SharedError::aiEnhancementFailed("Apple FM 返回空内容");
  return RefinexOutput{trimmed, std::move(extracted.text), std::move(extracted.cleanupAction), std::nullopt, std::nullopt};
}

}  // namespace

std::string generationFailureReason(const LanguageModelGenerationError& error) {
  using C = LanguageModelGenerationError::Case;
  switch (error.errorCase()) {
    case C::exceededContextWindowSize: return "context_window";
    case C::assetsUnavailable: return "assets_unavailable";
    case C::guardrailViolation: return "guardrail";
    case C::unsupportedGuide: return "unsupported_guide";
    case C::unsupportedLanguageOrLocale: return "unsupported_language";
    case C::decodingFailure: return "decoding";
    case C::rateLimited: return "rate_limited";
    case C::concurrentRequests: return "concurrent_requests";
    case C::refusal: return "refusal";
    case C::other: return "unknown";
  }
  return "unknown";
}

std::shared_ptr<AppleFoundationModelsService> AppleFoundationModelsService::shared() {
  static const auto service = create(AIProviderNetwork::executor(), SystemLanguageModel::systemDefault());
  return service;
}

std::shared_ptr<AppleFoundationModelsService> AppleFoundationModelsService::create(
    asio::any_io_executor executor, std::shared_ptr<SystemLanguageModel> model) {
  return std::make_shared<AppleFoundationModelsService>(Private{}, std::move(executor), std::move(model));
}

AppleFoundationModelsService::AppleFoundationModelsService(Private, asio::any_io_executor executor,
                                                           std::shared_ptr<SystemLanguageModel> model)
    : queue_(std::move(executor), "com.tovan.parlix.ai.apple-foundation-models"), model_(std::move(model)) {}

bool AppleFoundationModelsService::isAvailable(const std::string& languageCode) const {
  if (!model_->isAvailable()) return false;
  if (languageCode.empty()) return true;
  const auto languages = model_->supportedLanguages();
  return std::find(languages.begin(), languages.end(), languageCode) != languages.end();
}

awaitable<RefinexOutput> AppleFoundationModelsService::enhanceDetailed(std::string text,
                                                                      AIEnhancementPromptMessages promptMessages,
                                                                      int64_t timeoutMs,
                                                                      std::optional<int64_t> maximumResponseTokens) {
  (void)text;
  (void)timeoutMs;
  return onQueue(queue_, doEnhance(std::move(promptMessages), maximumResponseTokens));
}

awaitable<std::string> AppleFoundationModelsService::enhance(std::string text, AIEnhancementPromptMessages promptMessages,
                                                             int64_t timeoutMs) {
  auto output = co_await enhanceDetailed(std::move(text), std::move(promptMessages), timeoutMs, std::nullopt);
  co_return std::move(output.text);
}

awaitable<RefinexOutput> AppleFoundationModelsService::doEnhance(AIEnhancementPromptMessages promptMessages,
                                                                 std::optional<int64_t> maximumResponseTokens) {
  if (!model_->isAvailable()) throw SharedError::aiEnhancementFailed("Apple FM unavailable on this device");
  const auto candidates = Budget::candidates(promptMessages);
  std::exception_ptr failure;
  try {
    Budget::Selection selection{0, -1, 1};
    std::optional<std::vector<int64_t>> counts;
    const int64_t contextSize = Budget::contextSize(*model_);
    if (maximumResponseTokens) {
      counts = co_await Budget::promptTokenCounts(*model_, candidates);
      if (counts) {
        auto chosen = Budget::select(*counts, contextSize, *maximumResponseTokens);
        if (!chosen) {
          throw SharedError::aiEnhancementFailed(
              "Apple FM prompt exceeds the context window after compacting optional context");
        }
        selection = *chosen;
      } else {
        selection = {0, -1, std::max<int64_t>(1, *maximumResponseTokens)};
      }
      AppLogger::app().info("[AI-ENH][AppleFM] token_budget " + budgetFields(selection, candidates, contextSize),
                            LogTier::p0);
    }
    std::optional<std::string> answer;
    bool overflowed = false;
    std::exception_ptr overflow;
    try {
      const auto& messages = candidates[selection.candidateIndex].messages;
      auto session = model_->makeSession(messages.system);
      answer = co_await session->respond(messages.user, {});
    } catch (const LanguageModelGenerationError& error) {
      if (error.errorCase() != LanguageModelGenerationError::Case::exceededContextWindowSize || !maximumResponseTokens) {
        throw;
      }
      overflowed = true;
      overflow = std::current_exception();
    }
    if (overflowed) {
      auto retry = Budget::retrySelection(selection.candidateIndex, candidates, counts, contextSize,
                                          *maximumResponseTokens);
      if (!retry) std::rethrow_exception(overflow);
      AppLogger::app().warning("[AI-ENH][AppleFM] retry reason=context_window " +
                               budgetFields(*retry, candidates, contextSize));
      const auto& messages = candidates[retry->candidateIndex].messages;
      auto session = model_->makeSession(messages.system);
      answer = co_await session->respond(messages.user, {});
    }
    co_return finished(*answer);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const SharedError&) {
    throw;
  } catch (const std::exception& error) {
    throw SharedError::aiEnhancementFailed(std::string("Apple FM 失败: ") + error.what());
  }
}

void AppleFoundationModelsService::prewarmInputCompletion(std::string instructions) {
  queue_.post([self = shared_from_this(), instructions = std::move(instructions)]() mutable {
    if (!self->model_->isAvailable()) return;
    try {
      auto session = self->model_->makeSession(instructions);
      session->prewarm();
      self->prewarmedInputCompletionSession_ = std::move(session);
      self->prewarmedInputCompletionInstructions_ = std::move(instructions);
    } catch (const std::exception& error) {
      AppLogger::inputCompletion().warning(std::string("[IC] apple_prewarm_failed: ") + error.what());
    }
  });
}

awaitable<AppleFoundationModelsGeneratedText> AppleFoundationModelsService::completeInputCompletion(
    std::string prompt, std::string instructions, int64_t maxTokens) {
  return onQueue(queue_, doComplete(std::move(prompt), std::move(instructions), maxTokens));
}

awaitable<AppleFoundationModelsGeneratedText> AppleFoundationModelsService::doComplete(std::string prompt,
                                                                                      std::string instructions,
                                                                                      int64_t maxTokens) {
  if (!model_->isAvailable()) throw SharedError::aiEnhancementFailed("Apple FM unavailable on this device");
  std::shared_ptr<LanguageModelSession> session;
  if (prewarmedInputCompletionSession_ && prewarmedInputCompletionInstructions_ == instructions) {
    session = prewarmedInputCompletionSession_;
  }
  // A prewarmed session serves at most one completion.
  prewarmedInputCompletionSession_.reset();
  prewarmedInputCompletionInstructions_.reset();
  const auto started = Clock::now();
  std::string latest;
  std::optional<int64_t> firstTokenMs;
  std::exception_ptr failure;
  try {
    if (!session) session = model_->makeSession(instructions);
    LanguageModelGenerationOptions options{std::max<int64_t>(1, maxTokens)};
    LanguageModelSession::Snapshot onSnapshot = [&](std::string snapshot) -> awaitable<void> {
      const auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
      }
      latest = std::move(snapshot);
      if (!latest.empty() && !firstTokenMs) {
        firstTokenMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      }
    };
    co_await session->streamResponse(std::move(prompt), options, std::move(onSnapshot));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (isCancellation(failure)) std::rethrow_exception(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const SharedError&) {
      throw;
    } catch (const LanguageModelGenerationError& error) {
      const std::string reason = generationFailureReason(error);
      AppLogger::inputCompletion().warning("[IC] apple_engine_failed reason=" + reason);
      throw SharedError::aiEnhancementFailed("Apple FM input completion failed: " + reason);
    } catch (...) {
      AppLogger::inputCompletion().warning("[IC] apple_engine_failed reason=unknown");
      throw SharedError::aiEnhancementFailed("Apple FM input completion failed");
    }
  }
  if (UnicodeText::trimmingWhitespaceAndNewlines(latest).empty()) {
    throw SharedError::aiEnhancementFailed("Apple FM returned empty input completion");
  }
  if (!firstTokenMs) firstTokenMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  co_return AppleFoundationModelsGeneratedText{std::move(latest), *firstTokenMs};
}

}  // namespace parlix
