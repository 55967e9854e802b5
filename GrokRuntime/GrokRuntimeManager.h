// GrokRuntimeManager: the one owner of the Grok agent process in the application —
// detection, start for one pair of launch options, sign-in, sign-out, account, models,
// eligibility, and the rewrite with its prewarmed session.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentRuntimeCore/AgentCLIDetection.h"
#include "AgentRuntimeCore/AgentProcessTransport.h"
#include "AgentRuntimeCore/AgentTask.h"
#include "AgentRuntimeCore/SubscriptionAgentRuntime.h"
#include "GrokRuntime/GrokCLIDetector.h"
#include "GrokRuntime/GrokRecords.h"
#include "GrokRuntime/GrokRuntimeActor.h"
#include "GrokRuntime/GrokRuntimeConfiguration.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

struct GrokRuntimeManagerOptions {
  // Where the tool is looked for; none: the user's own places, asked at each detection.
  std::optional<AgentCLISearchLocations> searchLocations;
  std::filesystem::path grokHome = GrokRuntimeConfiguration::defaultGrokHome();
  GrokRuntimeTimeouts timeouts;
  double catalogueWaitSeconds = 5;    // how long an empty model catalogue is polled
  double signInRequestSeconds = 300;  // the browser or device sign-in's own limit
};

// Create with create(); the application uses shared(). Lives on its queue; every public
// method: any thread. A call that waits lets the manager's other calls run meanwhile.
// The tool takes the system prompt and reasoning effort at launch, so the process serves
// one pair of them: another pair replaces it, and every rewrite retires its process.
class GrokRuntimeManager final : public SubscriptionAgentRuntime,
                                 public std::enable_shared_from_this<GrokRuntimeManager> {
 public:
  static std::shared_ptr<GrokRuntimeManager> create(asio::any_io_executor executor,
                                                    GrokRuntimeManagerOptions options = {});
  // The application's instance, on AgentRuntimeExecutor's executor.
  static std::shared_ptr<GrokRuntimeManager> shared();

  awaitable<GrokCLIDetection> detectCLI(bool forceRefresh);
  awaitable<bool> isCLIAvailable();
  // The running actor for these launch options, started (or replaced) when needed.
  awaitable<std::shared_ptr<GrokRuntimeActor>> ensureRuntime(std::optional<std::string> systemPrompt,
                                                             std::optional<std::string> reasoningEffort);
  // Discards the prewarm, stops the process, forgets account and models. Never throws.
  awaitable<void> shutdown();
  awaitable<void> shutdownIfIdle();
  awaitable<GrokAccountState> accountState(bool refresh);
  // Starts the browser (or device) sign-in and returns its vetted address; the sign-in
  // itself goes on in the background until awaitLoginCompleted() or cancelLogin().
  awaitable<GrokLoginTicket> loginStart();
  // Whether the sign-in ended with a connected account. A cancelled caller cancels it.
  awaitable<bool> awaitLoginCompleted();
  awaitable<void> cancelLogin();
  // Signs out, stops the process and deletes the isolated home. Never throws.
  awaitable<void> disconnect();
  awaitable<std::vector<GrokModelInfo>> models(bool refresh);
  awaitable<SubscriptionEligibilitySnapshot> eligibilitySnapshot(std::optional<std::string> selectedModel);

  // SubscriptionAgentRuntime; the service tier is accepted and ignored.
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

 private:
  using Clock = std::chrono::steady_clock;

  // A session ready for one prompt.
  struct PreparedSession {
    std::shared_ptr<GrokRuntimeActor> runtime;
    std::string sessionID;
    int64_t runtimeMs = 0;
    int64_t authMs = 0;
    int64_t catalogMs = 0;
    int64_t sessionMs = 0;
    Clock::time_point readyAt;
  };
  struct PrewarmState {
    SubscriptionPrewarmHandle handle;
    std::string model;
    std::string systemPrompt;
    std::optional<std::string> reasoningEffort;  // as the caller gave it
    std::shared_ptr<AgentTask<PreparedSession>> task;
  };
  struct PrewarmHit {
    PreparedSession prepared;
    int64_t waitMs = 0;
    int64_t leadMs = 0;
  };
  // A start under way, shared by callers who want the same launch options.
  struct StartInFlight {
    std::optional<std::string> systemPrompt;
    std::optional<std::string> reasoningEffort;
    std::shared_ptr<AgentTask<std::shared_ptr<GrokRuntimeActor>>> task;
  };

  GrokRuntimeManager(asio::any_io_executor executor, GrokRuntimeManagerOptions options);
  template <class T, class Body>
  awaitable<T> onManager(Body body);

  // On queue.
  awaitable<GrokCLIDetection> doDetectCLI(bool forceRefresh);
  awaitable<bool> doIsCLIAvailable();
  awaitable<std::shared_ptr<GrokRuntimeActor>> doEnsureRuntime(std::optional<std::string> systemPrompt,
                                                               std::optional<std::string> reasoningEffort);
  awaitable<std::shared_ptr<GrokRuntimeActor>> startRuntime(std::optional<std::string> systemPrompt,
                                                            std::optional<std::string> reasoningEffort);
  awaitable<GrokAccountState> authenticatedAccount(std::shared_ptr<GrokRuntimeActor> runtime);
  awaitable<void> tearDownRuntime(bool clearCachedState, bool scrubSessions);
  awaitable<std::vector<GrokModelInfo>> waitForCatalogue(std::shared_ptr<GrokRuntimeActor> runtime);
  awaitable<void> doShutdown();
  awaitable<void> doShutdownIfIdle();
  awaitable<GrokAccountState> doAccountState(bool refresh);
  awaitable<GrokLoginTicket> doLoginStart(TaskToken token);
  awaitable<bool> doAwaitLoginCompleted(TaskToken token);
  awaitable<void> doCancelLogin();
  awaitable<void> doDisconnect();
  awaitable<std::vector<GrokModelInfo>> doModels(bool refresh);
  awaitable<SubscriptionEligibilitySnapshot> doEligibilitySnapshot(std::optional<std::string> selectedModel);
  awaitable<SubscriptionEligibilitySnapshot> doRefreshedEligibilitySnapshot(
      std::optional<std::string> selectedModel, std::optional<SubscriptionPrewarmHandle> awaitingPrewarm);
  GrokRuntimeConfiguration homeLayout() const;

  // Prewarm and rewrite.
  awaitable<SubscriptionPrewarmHandle> doBeginEnhancementPrewarm(std::string model, std::string systemPrompt,
                                                                 std::optional<std::string> reasoningEffort);
  awaitable<void> doDiscardEnhancementPrewarm(SubscriptionPrewarmHandle handle);
  awaitable<void> cancelPrewarm(std::string outcome);
  awaitable<void> finishPrewarm(PrewarmState state, std::string outcome);
  static awaitable<PreparedSession> preparationBody(std::weak_ptr<GrokRuntimeManager> weak, std::string model,
                                                    std::string systemPrompt,
                                                    std::optional<std::string> reasoningEffort, TaskToken token);
  awaitable<PreparedSession> prepareSession(std::string model, std::string systemPrompt,
                                            std::optional<std::string> reasoningEffort, TaskToken token);
  awaitable<PreparedSession> prepareOnRuntime(PreparedSession prepared, std::string model, TaskToken token);
  awaitable<void> retireRuntime(std::shared_ptr<GrokRuntimeActor> runtime);
  awaitable<std::optional<PrewarmHit>> claimPrewarm(std::optional<SubscriptionPrewarmHandle> handle, std::string model,
                                                    std::string systemPrompt,
                                                    std::optional<std::string> reasoningEffort);
  awaitable<RefinexOutput> doEnhance(std::string model, AIEnhancementPromptMessages promptMessages, int64_t timeoutMs,
                                     std::optional<std::string> reasoningEffort,
                                     std::optional<SubscriptionPrewarmHandle> prewarmHandle, DraftCallback onDraft,
                                     TaskToken token);

  asio::any_io_executor executor_;
  SerialQueue queue_;
  const GrokRuntimeManagerOptions options_;
  GrokCLIDetector detector_;

  // On queue.
  std::optional<GrokCLIDetection> cliDetection_;
  std::shared_ptr<GrokRuntimeActor> runtime_;
  std::shared_ptr<AgentProcessTransport> transport_;
  std::optional<std::string> runtimeSystemPrompt_;
  std::optional<std::string> runtimeReasoningEffort_;
  std::optional<StartInFlight> startInFlight_;
  std::optional<GrokAccountState> cachedAccount_;
  std::optional<std::vector<GrokModelInfo>> cachedModels_;
  std::shared_ptr<AgentTask<GrokAccountState>> loginTask_;
  std::optional<PrewarmState> prewarmState_;
  int64_t inFlightTurns_ = 0;
};

template <class T, class Body>
awaitable<T> GrokRuntimeManager::onManager(Body body) {
  return runAsTask<T>(queue_.executor(), typename AgentTask<T>::Body(std::move(body)));
}

}  // namespace parlix
