// The contract through which the rest of the application uses a coding-agent
// subscription as a language-model provider, and the records that cross it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "AgentRuntimeCore/RefinexOutput.h"
#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Uuid.h"

namespace parlix {

// Whether a subscription runtime can serve a rewrite. A value; any thread.
struct SubscriptionEligibilitySnapshot {
  bool cliInstalled = false;
  std::optional<bool> accountConnected;        // none: not yet known
  std::optional<bool> selectedModelInCatalog;  // none: no model asked about, or no list yet

  // The application's reading, first objection wins: "cli_missing", "relogin_required",
  // "model_removed"; nothing when the runtime may be used. Unknown fields never object.
  std::optional<std::string> objection() const {
    if (!cliInstalled) return "cli_missing";
    if (accountConnected == false) return "relogin_required";
    if (selectedModelInCatalog == false) return "model_removed";
    return std::nullopt;
  }
  bool operator==(const SubscriptionEligibilitySnapshot&) const = default;
};

// Names one preparation ("prewarm") inside one runtime manager. A value; any thread.
struct SubscriptionPrewarmHandle {
  Uuid id = Uuid::random();
  bool operator==(const SubscriptionPrewarmHandle&) const = default;
};

// Receives the partial answer of a rewrite, one call at a time, from any thread.
using DraftCallback = std::function<awaitable<void>(std::string draft)>;

// Implemented by the Codex and Grok runtime managers; every call: any thread.
class SubscriptionAgentRuntime {
 public:
  virtual ~SubscriptionAgentRuntime() = default;

  // Starts preparing a conversation in the background and returns at once.
  virtual awaitable<SubscriptionPrewarmHandle> beginEnhancementPrewarm(
      std::string model, std::string systemPrompt, std::optional<std::string> reasoningEffort,
      std::optional<std::string> serviceTier) = 0;

  // An up-to-date snapshot; waits first for the named preparation when it is the one in
  // progress.
  virtual awaitable<SubscriptionEligibilitySnapshot> refreshedEligibilitySnapshot(
      std::optional<std::string> selectedModel, std::optional<SubscriptionPrewarmHandle> awaitingPrewarm) = 0;

  // One rewrite turn. Throws the runtime's failure (CodexRuntimeFailure,
  // GrokRuntimeFailure), or an error of the way there (a cancellation, a JSON encoding
  // error) unchanged. A cancelled caller makes the runtime cancel the turn and still
  // receives how it ended.
  virtual awaitable<RefinexOutput> enhance(std::string model, AIEnhancementPromptMessages promptMessages,
                                           int64_t timeoutMs, std::optional<std::string> reasoningEffort,
                                           std::optional<std::string> serviceTier,
                                           std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                           DraftCallback onDraft) = 0;

  // Cancels and forgets the named preparation when it is the current one.
  virtual awaitable<void> discardEnhancementPrewarm(SubscriptionPrewarmHandle handle) = 0;

  // Whether enhance may pass recorded audio to `model`; no runtime does unless it says so.
  virtual awaitable<bool> supportsAudioInput(std::string model) {
    (void)model;
    co_return false;
  }
};

}  // namespace parlix
