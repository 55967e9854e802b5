// The one contract through which every language-model run of the app goes: the request,
// the draft capability and the runner role.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "AgentRuntimeCore/RefinexOutput.h"
#include "AgentRuntimeCore/SubscriptionAgentRuntime.h"
#include "Parlix/Settings/AIProvider.h"
#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"
#include "Shared/Cloud/ParlixCloudSigning.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Receives the whole text written so far, one call at a time, possibly from another
// thread than the caller's. The same type the subscription runtimes take.
using AIDraftHandler = DraftCallback;

// One run, described once. An immutable value; any thread.
struct AIProviderRunRequest {
  // enhancement: the model rewrites `text`; completion: the model's answer is used as it is.
  enum class OutputMode { enhancement, completion };

  std::string text;  // an empty text ends every run at once
  AIProvider provider = AIProvider::openAI;
  std::string model;
  std::optional<std::string> baseURL;  // absent or empty: the provider's default endpoint
  std::optional<std::string> apiKey;
  int64_t timeoutMs = 0;
  AIEnhancementPromptMessages promptMessages;
  std::optional<std::string> prefillSessionID;  // the local runner only
  OutputMode outputMode = OutputMode::enhancement;
  std::optional<int64_t> maxOutputTokens;  // absent: each runner works out its own bound
  std::optional<ParlixCloudPurpose> parlixCloudPurpose;

  // The memberwise form: a token bound below 1 is stored as 1.
  static AIProviderRunRequest make(std::string text, AIProvider provider, std::string model,
                                   std::optional<std::string> baseURL, std::optional<std::string> apiKey,
                                   int64_t timeoutMs, AIEnhancementPromptMessages promptMessages,
                                   std::optional<std::string> prefillSessionID, OutputMode outputMode,
                                   std::optional<int64_t> maxOutputTokens = std::nullopt,
                                   std::optional<ParlixCloudPurpose> parlixCloudPurpose = std::nullopt);
};

// Whether a runner can hand out growing drafts while the provider writes.
struct AIProviderRunCapabilities {
  bool supportsDraftStreaming = false;

  static constexpr AIProviderRunCapabilities draftStreaming() { return {true}; }
  static constexpr AIProviderRunCapabilities finalOnly() { return {false}; }
  bool operator==(const AIProviderRunCapabilities&) const = default;
};

// The runner role. Implementations are safe to call concurrently from any thread.
class AIProviderRunning {
 public:
  virtual ~AIProviderRunning() = default;

  virtual AIProviderRunCapabilities capabilities(AIProvider provider) const = 0;
  // One result record, or the run's failure. `onDraft` may be empty.
  virtual awaitable<RefinexOutput> run(AIProviderRunRequest request, AIDraftHandler onDraft) = 0;
  // Warms the connection to the URL's host; never fails. Does nothing unless overridden.
  virtual awaitable<void> prewarmConnection(std::string url) {
    (void)url;
    co_return;
  }

  awaitable<RefinexOutput> run(AIProviderRunRequest request) { return run(std::move(request), AIDraftHandler()); }
};

}  // namespace parlix
