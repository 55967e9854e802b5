// The app's door to the platform's on-device language model: availability per language,
// rewriting within the prompt budget (one retry after a context overflow), and short
// streamed completions from a session prepared ahead of time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "AgentRuntimeCore/RefinexOutput.h"
#include "Parlix/AI/SystemLanguageModel.h"
#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

// The text of a completion and when its first non-empty part came.
struct AppleFoundationModelsGeneratedText {
  std::string text;
  int64_t firstTokenMs = 0;
  bool operator==(const AppleFoundationModelsGeneratedText&) const = default;
};

// Lives on its queue; public calls: any thread. Every failure is
// SharedError::aiEnhancementFailed, except a cancelled completion (the cancellation error).
class AppleFoundationModelsService : public std::enable_shared_from_this<AppleFoundationModelsService> {
 public:
  static std::shared_ptr<AppleFoundationModelsService> shared();
  static std::shared_ptr<AppleFoundationModelsService> create(asio::any_io_executor executor,
                                                              std::shared_ptr<SystemLanguageModel> model);

  // Whether the model is available and serves the locale's language ("" serves when the
  // model is available); only the language code counts.
  bool isAvailable(const std::string& languageCode) const;
  // `timeoutMs` does not limit the call. With a reserve the prompt is measured and
  // compacted, and an overflow is retried once with the smallest variant.
  awaitable<RefinexOutput> enhanceDetailed(std::string text, AIEnhancementPromptMessages promptMessages,
                                           int64_t timeoutMs, std::optional<int64_t> maximumResponseTokens);
  awaitable<std::string> enhance(std::string text, AIEnhancementPromptMessages promptMessages, int64_t timeoutMs);
  void prewarmInputCompletion(std::string instructions);
  awaitable<AppleFoundationModelsGeneratedText> completeInputCompletion(std::string prompt, std::string instructions,
                                                                        int64_t maxTokens);

  struct Private {};
  AppleFoundationModelsService(Private, asio::any_io_executor executor, std::shared_ptr<SystemLanguageModel> model);

 private:
  awaitable<RefinexOutput> doEnhance(AIEnhancementPromptMessages promptMessages,
                                     std::optional<int64_t> maximumResponseTokens);
  awaitable<AppleFoundationModelsGeneratedText> doComplete(std::string prompt, std::string instructions,
                                                           int64_t maxTokens);

  SerialQueue queue_;
  std::shared_ptr<SystemLanguageModel> model_;
  // Set together by the prewarm, cleared together by the next completion (on queue).
  std::shared_ptr<LanguageModelSession> prewarmedInputCompletionSession_;
  std::optional<std::string> prewarmedInputCompletionInstructions_;
};

// The reason word of a generation failure ("context_window", "guardrail", ...).
std::string generationFailureReason(const LanguageModelGenerationError& error);

}  // namespace parlix
