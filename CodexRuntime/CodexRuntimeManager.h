// CodexRuntimeManager: the one owner of the Codex app server in the application — tool
// detection, start and restart, sign-in and sign-out, account, models and rate limits,
// eligibility, and the rewrite path with its prewarmed and standing threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentRuntimeCore/AgentCLIDetection.h"
#include "AgentRuntimeCore/AgentProcessTransport.h"
#include "AgentRuntimeCore/AgentTask.h"
#include "AgentRuntimeCore/SubscriptionAgentRuntime.h"
#include "CodexRuntime/CodexCLIDetector.h"
#include "CodexRuntime/CodexRecords.h"
#include "CodexRuntime/CodexRuntimeActor.h"
#include "CodexRuntime/CodexRuntimeConfiguration.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

struct CodexRuntimeManagerOptions {
  // Where the tool is looked for; none: the user's own places, asked at each detection.
  std::optional<AgentCLISearchLocations> searchLocations;
  std::filesystem::path codexHome = CodexRuntimeConfiguration::defaultCodexHome();
  double interruptConvergenceGraceSeconds = 20;
  int64_t standingMaxAgeMs = 1800000;  // how long a standing thread stays usable
  CodexRuntimeTimeouts timeouts;
};

// Create with create(); the application uses shared(). Lives on its queue; every public
// method: any thread. A call that waits lets the manager's other calls run meanwhile.
// The child process starts on first need, restarts after it died, and stops on
// shutdown(), shutdownIfIdle() when idle, and disconnect().
class CodexRuntimeManager final : public SubscriptionAgentRuntime,
                                  public std::enable_shared_from_this<CodexRuntimeManager> {
 public:
  static std::shared_ptr<CodexRuntimeManager> create(asio::any_io_executor executor,
                                                     CodexRuntimeManagerOptions options = {});
  // The application's instance, on AgentRuntimeExecutor's executor.
  static std::shared_ptr<CodexRuntimeManager> shared();

  // Cached after the first detection; forceRefresh detects again.
  awaitable<CodexCLIDetection> detectCLI(bool forceRefresh);
  awaitable<bool> isCLIAvailable();
  // The running actor, started (with a fresh detection after a death) when needed.
  // Throws cliMissing, cliIncompatible or the start's failure.
  awaitable<std::shared_ptr<CodexRuntimeActor>> ensureRuntime();
  // Discards preparations, deletes the threads of running rewrites, stops the process and
  // forgets the account and models. Never throws.
  awaitable<void> shutdown();
  // shutdown() when no rewrite runs and no prewarm is pending.
  awaitable<void> shutdownIfIdle();
  awaitable<CodexAccountState> accountState(bool refresh);
  awaitable<CodexLoginTicket> loginStart();
  awaitable<bool> awaitLoginCompleted(std::string loginId, double timeoutSeconds);
  // Signs out, stops the process and deletes the private Codex home. Never throws.
  awaitable<void> disconnect();
  awaitable<std::vector<CodexModelInfo>> models(bool refresh);
  awaitable<CodexRateLimitSnapshot> rateLimitSnapshot();
  // From the caches only (and a first detection).
  awaitable<SubscriptionEligibilitySnapshot> eligibilitySnapshot(std::optional<std::string> selectedModel);

  // SubscriptionAgentRuntime.
  awaitable<SubscriptionPrewarmHandle> beginEnhancementPrewarm(std::string model, std::string systemPrompt,
                                                               std::optional<std::string> reasoningEffort,
                                                               std::optional<std::string> serviceTier) override;
  awaitable<SubscriptionEligibilitySnapshot> refreshedEligibilitySnapshot(
      std::optional<std::string> selectedModel, std::optional<SubscriptionPrewarmHandle> awaitingPrewarm) override;
  awaitable<RefinexOutput> enhance(std::string model, AIEnhancementPromptMessages promptMessages, int64_t timeoutMs,
                                   std::optional<std::string> reasoningEffort, std::optional<std::string> serviceTier,
                                   std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                   DraftCallback onDraft) override;
  awaitable<void> discardEnhancementPrewarm(SubscriptionPrewarmHandle handle) override;
  // From the cached model list only; false before it is read.
  awaitable<bool> supportsAudioInput(std::string model) override;

 private:
  using Clock = std::chrono::steady_clock;

  // A thread open on the app server, waiting for its one turn.
  struct PreparedThread {
    std::shared_ptr<CodexRuntimeActor> runtime;
    std::string threadId;
    std::optional<std::string> effectiveReasoningEffort;
    std::optional<std::string> effectiveServiceTier;
    int64_t runtimeMs = 0;
    int64_t catalogMs = 0;
    int64_t threadMs = 0;
    Clock::time_point readyAt;
  };
  // One pending or standing preparation.
  struct PrewarmState {
    SubscriptionPrewarmHandle handle;
    std::string model;
    std::string developerInstructions;
    std::optional<std::string> requestedReasoningEffort;
    std::optional<std::string> requestedServiceTier;
    std::shared_ptr<AgentTask<PreparedThread>> task;
  };
  // A prepared thread handed to a rewrite.
  struct PrewarmHit {
    PreparedThread prepared;
    int64_t waitMs = 0;
    int64_t leadMs = 0;
    std::string source;  // "prewarmed", "standing"
  };

  CodexRuntimeManager(asio::any_io_executor executor, CodexRuntimeManagerOptions options);
  template <class T, class Body>
  awaitable<T> onManager(Body body);

  // On queue.
  awaitable<CodexCLIDetection> doDetectCLI(bool forceRefresh);
  awaitable<bool> doIsCLIAvailable();
  awaitable<std::shared_ptr<CodexRuntimeActor>> doEnsureRuntime();
  awaitable<std::shared_ptr<CodexRuntimeActor>> startRuntime();
  awaitable<void> doShutdown();
  awaitable<void> doShutdownIfIdle();
  awaitable<CodexAccountState> doAccountState(bool refresh);
  awaitable<CodexLoginTicket> doLoginStart();
  awaitable<bool> doAwaitLoginCompleted(std::string loginId, double timeoutSeconds);
  awaitable<void> doDisconnect();
  awaitable<std::vector<CodexModelInfo>> doModels(bool refresh);
  awaitable<CodexRateLimitSnapshot> doRateLimitSnapshot();
  awaitable<SubscriptionEligibilitySnapshot> doEligibilitySnapshot(std::optional<std::string> selectedModel);
  awaitable<SubscriptionEligibilitySnapshot> doRefreshedEligibilitySnapshot(
      std::optional<std::string> selectedModel, std::optional<SubscriptionPrewarmHandle> awaitingPrewarm);
  awaitable<bool> doSupportsAudioInput(std::string model);

  // Preparations (prewarm and standing thread).
  awaitable<SubscriptionPrewarmHandle> doBeginEnhancementPrewarm(std::string model, std::string systemPrompt,
                                                                 std::optional<std::string> reasoningEffort,
                                                                 std::optional<std::string> serviceTier);
  awaitable<void> doDiscardEnhancementPrewarm(SubscriptionPrewarmHandle handle);
  std::shared_ptr<AgentTask<PreparedThread>> makePreparationTask(std::string model, std::string developerInstructions,
                                                                 std::optional<std::string> reasoningEffort,
                                                                 std::optional<std::string> serviceTier);
  static awaitable<PreparedThread> preparationBody(std::weak_ptr<CodexRuntimeManager> weak, std::string model,
                                                   std::string developerInstructions,
                                                   std::optional<std::string> reasoningEffort,
                                                   std::optional<std::string> serviceTier, TaskToken token);
  awaitable<PreparedThread> prepareThread(std::string model, std::string developerInstructions,
                                          std::optional<std::string> reasoningEffort,
                                          std::optional<std::string> serviceTier, TaskToken token);
  awaitable<std::optional<std::string>> resolveReasoningEffort(std::string model, std::optional<std::string> requested,
                                                               std::shared_ptr<CodexRuntimeActor> runtime);
  awaitable<std::optional<std::string>> resolveServiceTier(std::string model, std::optional<std::string> requested,
                                                           std::shared_ptr<CodexRuntimeActor> runtime);
  awaitable<CodexModelInfo> catalogRecord(std::string model, std::shared_ptr<CodexRuntimeActor> runtime);
  awaitable<std::optional<PrewarmHit>> claimPrewarm(std::optional<SubscriptionPrewarmHandle> handle, std::string model,
                                                    std::string developerInstructions,
                                                    std::optional<std::string> reasoningEffort,
                                                    std::optional<std::string> serviceTier);
  awaitable<std::optional<PrewarmHit>> claimStandingThread(std::string model, std::string developerInstructions,
                                                           std::optional<std::string> reasoningEffort,
                                                           std::optional<std::string> serviceTier,
                                                           bool discardOnMismatch);
  void replenishStandingThread(std::string model, std::string developerInstructions,
                               std::optional<std::string> reasoningEffort, std::optional<std::string> serviceTier);
  awaitable<void> cancelPrewarm(std::string outcome);
  awaitable<void> cancelStandingThread(std::string outcome);
  awaitable<void> finishPrewarm(PrewarmState state, std::string outcome);
  awaitable<bool> deletePreparedThread(PreparedThread thread, std::string outcome);

  // The rewrite.
  awaitable<RefinexOutput> doEnhance(std::string model, AIEnhancementPromptMessages promptMessages, int64_t timeoutMs,
                                     std::optional<std::string> reasoningEffort,
                                     std::optional<std::string> serviceTier,
                                     std::optional<SubscriptionPrewarmHandle> prewarmHandle, DraftCallback onDraft,
                                     TaskToken token);
  awaitable<RefinexOutput> runEnhancement(std::string model, AIEnhancementPromptMessages promptMessages,
                                          int64_t timeoutMs, std::optional<std::string> reasoningEffort,
                                          std::optional<std::string> serviceTier,
                                          std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                          DraftCallback onDraft, TaskToken token,
                                          std::shared_ptr<std::shared_ptr<ScheduledWork>> watchdog,
                                          Clock::time_point start);

  asio::any_io_executor executor_;
  SerialQueue queue_;
  const CodexRuntimeManagerOptions options_;
  CodexCLIDetector detector_;

  // On queue.
  std::optional<CodexCLIDetection> cliDetection_;
  std::shared_ptr<CodexRuntimeActor> runtime_;
  std::shared_ptr<AgentProcessTransport> transport_;
  std::shared_ptr<AgentTask<std::shared_ptr<CodexRuntimeActor>>> startInFlight_;
  std::optional<CodexAccountState> cachedAccount_;
  std::optional<std::vector<CodexModelInfo>> cachedModels_;
  std::optional<PrewarmState> prewarmState_;
  std::map<std::string, PreparedThread> activeEnhancementThreads_;
  int64_t inFlightTurns_ = 0;
  std::optional<PrewarmState> standingState_;
};

template <class T, class Body>
awaitable<T> CodexRuntimeManager::onManager(Body body) {
  return runAsTask<T>(queue_.executor(), typename AgentTask<T>::Body(std::move(body)));
}

}  // namespace parlix
