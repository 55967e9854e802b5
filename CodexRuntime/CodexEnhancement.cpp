// CodexRuntimeManager's rewrite path: prewarmed and standing threads, the catalogue
// resolution of effort and tier, clean-up, and the enhancement turn with streamed drafts.
#include "AgentRuntimeCore/AgentRuntimeSupport.h"
#include "AgentRuntimeCore/DraftForwarder.h"
#include "CodexRuntime/CodexRuntimeManager.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;

void logApp(const std::string& message) { AppLogger::app().info("[CODEX] " + message); }
void warnApp(const std::string& message) { AppLogger::app().warning("[CODEX] " + message); }

// The first parameter that differs, as the reason a preparation cannot serve a rewrite.
template <class State>
std::optional<std::string> mismatchReason(const State& state, const std::string& model,
                                          const std::string& developerInstructions,
                                          const std::optional<std::string>& reasoningEffort,
                                          const std::optional<std::string>& serviceTier) {
  if (state.model != model) return "model_changed";
  if (state.requestedReasoningEffort != reasoningEffort) return "effort_changed";
  if (state.requestedServiceTier != serviceTier) return "tier_changed";
  if (state.developerInstructions != developerInstructions) return "system_changed";
  return std::nullopt;
}

// Hands each piece of a turn's text on as the whole draft so far, one call at a time.
awaitable<void> cancelTurnOf(std::shared_ptr<CodexRuntimeActor> runtime) { co_await runtime->cancelActiveTurn(); }

}  // namespace

awaitable<SubscriptionPrewarmHandle> CodexRuntimeManager::beginEnhancementPrewarm(
    std::string model, std::string systemPrompt, std::optional<std::string> reasoningEffort,
    std::optional<std::string> serviceTier) {
  return onManager<SubscriptionPrewarmHandle>(
      [self = shared_from_this(), model = std::move(model), systemPrompt = std::move(systemPrompt),
       reasoningEffort = std::move(reasoningEffort), serviceTier = std::move(serviceTier)](const TaskToken&) {
        return self->doBeginEnhancementPrewarm(model, systemPrompt, reasoningEffort, serviceTier);
      });
}

awaitable<void> CodexRuntimeManager::discardEnhancementPrewarm(SubscriptionPrewarmHandle handle) {
  return onManager<void>(
      [self = shared_from_this(), handle](const TaskToken&) { return self->doDiscardEnhancementPrewarm(handle); });
}

awaitable<RefinexOutput> CodexRuntimeManager::enhance(std::string model, AIEnhancementPromptMessages promptMessages,
                                                      int64_t timeoutMs, std::optional<std::string> reasoningEffort,
                                                      std::optional<std::string> serviceTier,
                                                      std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                                      DraftCallback onDraft) {
  auto messages = std::make_shared<AIEnhancementPromptMessages>(std::move(promptMessages));
  return onManager<RefinexOutput>([self = shared_from_this(), model = std::move(model), messages, timeoutMs,
                                   reasoningEffort = std::move(reasoningEffort),
                                   serviceTier = std::move(serviceTier), prewarmHandle,
                                   onDraft = std::move(onDraft)](const TaskToken& token) {
    return self->doEnhance(model, std::move(*messages), timeoutMs, reasoningEffort, serviceTier, prewarmHandle,
                           onDraft, token);
  });
}

awaitable<SubscriptionPrewarmHandle> CodexRuntimeManager::doBeginEnhancementPrewarm(
    std::string model, std::string systemPrompt, std::optional<std::string> reasoningEffort,
    std::optional<std::string> serviceTier) {
  if (prewarmState_) {
    auto replaced = std::move(*prewarmState_);
    prewarmState_.reset();
    replaced.task->cancel();
    asio::co_spawn(queue_.executor(), finishPrewarm(std::move(replaced), "replaced"), logIfThrown("codex prewarm"));
  }
  SubscriptionPrewarmHandle handle;
  const auto effort = normalizedAgentOption(reasoningEffort);
  const auto tier = normalizedAgentOption(serviceTier);
  auto task = makePreparationTask(model, systemPrompt, effort, tier);
  prewarmState_ = PrewarmState{handle, model, systemPrompt, effort, tier, std::move(task)};
  logApp("prewarm prewarmOutcome=started model=" + model);
  co_return handle;
}

awaitable<void> CodexRuntimeManager::doDiscardEnhancementPrewarm(SubscriptionPrewarmHandle handle) {
  if (!prewarmState_ || prewarmState_->handle != handle) co_return;
  auto state = std::move(*prewarmState_);
  prewarmState_.reset();
  state.task->cancel();
  co_await finishPrewarm(std::move(state), "discarded");
}

std::shared_ptr<AgentTask<CodexRuntimeManager::PreparedThread>> CodexRuntimeManager::makePreparationTask(
    std::string model, std::string developerInstructions, std::optional<std::string> reasoningEffort,
    std::optional<std::string> serviceTier) {
  auto body = [weak = weak_from_this(), model = std::move(model), developerInstructions = std::move(developerInstructions),
               reasoningEffort = std::move(reasoningEffort),
               serviceTier = std::move(serviceTier)](const TaskToken& token) {
    return preparationBody(weak, model, developerInstructions, reasoningEffort, serviceTier, token);
  };
  return AgentTask<PreparedThread>::spawn(queue_.executor(), std::move(body));
}

awaitable<CodexRuntimeManager::PreparedThread> CodexRuntimeManager::preparationBody(
    std::weak_ptr<CodexRuntimeManager> weak, std::string model, std::string developerInstructions,
    std::optional<std::string> reasoningEffort, std::optional<std::string> serviceTier, TaskToken token) {
  auto self = weak.lock();
  if (!self) throw CodexRuntimeFailure::runtimeCrash();
  co_return co_await self->prepareThread(model, developerInstructions, reasoningEffort, serviceTier, token);
}

awaitable<CodexRuntimeManager::PreparedThread> CodexRuntimeManager::prepareThread(
    std::string model, std::string developerInstructions, std::optional<std::string> reasoningEffort,
    std::optional<std::string> serviceTier, TaskToken token) {
  PreparedThread prepared;
  auto noted = Clock::now();
  prepared.runtime = co_await doEnsureRuntime();
  prepared.runtimeMs = elapsedMs(noted);
  if (!cachedAccount_ || !cachedAccount_->isConnected()) {
    const auto account = co_await prepared.runtime->accountState();
    cachedAccount_ = account;
    if (!account.isConnected()) throw CodexRuntimeFailure::authFailed();
  }
  noted = Clock::now();
  prepared.effectiveReasoningEffort = co_await resolveReasoningEffort(model, reasoningEffort, prepared.runtime);
  prepared.effectiveServiceTier = co_await resolveServiceTier(model, serviceTier, prepared.runtime);
  prepared.catalogMs = elapsedMs(noted);
  token->check();
  noted = Clock::now();
  prepared.threadId = co_await prepared.runtime->startThread(model, developerInstructions,
                                                             prepared.effectiveReasoningEffort,
                                                             prepared.effectiveServiceTier, false);
  prepared.threadMs = elapsedMs(noted);
  if (token->isCancelled()) {
    try {
      co_await prepared.runtime->deleteThread(prepared.threadId);
    } catch (...) {
      // The preparation was abandoned; a thread left open ends with the process.
    }
    throw CancellationError();
  }
  prepared.readyAt = Clock::now();
  logApp("prewarm prewarmOutcome=ready model=" + model + " runtimeMs=" + std::to_string(prepared.runtimeMs) +
         " catalogMs=" + std::to_string(prepared.catalogMs) + " threadStartMs=" + std::to_string(prepared.threadMs));
  co_return prepared;
}

awaitable<CodexModelInfo> CodexRuntimeManager::catalogRecord(std::string model,
                                                             std::shared_ptr<CodexRuntimeActor> runtime) {
  if (!cachedModels_) {
    auto models = co_await runtime->listModels();
    cachedModels_ = std::move(models);
  }
  for (const auto& info : *cachedModels_) {
    if (info.model == model || info.id == model) co_return info;
  }
  throw CodexRuntimeFailure::modelUnavailable();
}

awaitable<std::optional<std::string>> CodexRuntimeManager::resolveReasoningEffort(
    std::string model, std::optional<std::string> requested, std::shared_ptr<CodexRuntimeActor> runtime) {
  const auto record = co_await catalogRecord(model, runtime);
  if (!requested || requested->empty()) co_return std::nullopt;
  const auto resolved = record.resolvedReasoningEffort(requested);
  if (resolved == requested) co_return resolved;
  const std::string effective = resolved ? *resolved : record.defaultReasoningEffort.value_or("default");
  AppLogger::codexRuntime().warning("思考深度不受模型支持，已调整 model=" + model + " requested=" + *requested +
                                    " effective=" + effective);
  co_return resolved;
}

awaitable<std::optional<std::string>> CodexRuntimeManager::resolveServiceTier(
    std::string model, std::optional<std::string> requested, std::shared_ptr<CodexRuntimeActor> runtime) {
  if (!requested || requested->empty()) co_return std::nullopt;
  const auto record = co_await catalogRecord(model, runtime);
  for (const auto& tier : record.serviceTiers) {
    if (tier.id == *requested) co_return requested;
  }
  AppLogger::codexRuntime().warning("服务档位不受模型支持，已回退默认 model=" + model + " requested=" + *requested);
  co_return std::nullopt;
}

awaitable<void> CodexRuntimeManager::finishPrewarm(PrewarmState state, std::string outcome) {
  const auto ended = co_await outcomeOf(state.task);
  if (ended.value) {
    const bool deleted = co_await deletePreparedThread(*ended.value, outcome);
    if (deleted) {
      logApp("prewarm prewarmOutcome=" + outcome);
    } else {
      warnApp("prewarm prewarmOutcome=failed cleanupOutcome=" + outcome);
    }
  } else if (isTaskCancellation(ended.error)) {
    logApp("prewarm prewarmOutcome=" + outcome);
  } else {
    warnApp("prewarm prewarmOutcome=failed cleanupOutcome=" + outcome + " reason=" + describe(ended.error));
  }
}

awaitable<bool> CodexRuntimeManager::deletePreparedThread(PreparedThread thread, std::string outcome) {
  std::exception_ptr failure;
  try {
    co_await thread.runtime->deleteThread(thread.threadId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  AppLogger::codexRuntime().warning("thread/delete 失败 outcome=" + outcome + " error=" + describe(failure));
  co_return false;
}

awaitable<void> CodexRuntimeManager::cancelPrewarm(std::string outcome) {
  if (!prewarmState_) co_return;
  auto state = std::move(*prewarmState_);
  prewarmState_.reset();
  state.task->cancel();
  co_await finishPrewarm(std::move(state), outcome);
}

awaitable<void> CodexRuntimeManager::cancelStandingThread(std::string outcome) {
  if (!standingState_) co_return;
  auto state = std::move(*standingState_);
  standingState_.reset();
  state.task->cancel();
  co_await finishPrewarm(std::move(state), outcome);
}

awaitable<std::optional<CodexRuntimeManager::PrewarmHit>> CodexRuntimeManager::claimPrewarm(
    std::optional<SubscriptionPrewarmHandle> handle, std::string model, std::string developerInstructions,
    std::optional<std::string> reasoningEffort, std::optional<std::string> serviceTier) {
  std::optional<PrewarmState> taken;
  if (handle) {
    if (!prewarmState_ || prewarmState_->handle != *handle) {
      logApp("prewarm prewarmOutcome=mismatch reason=stale_handle");
    } else {
      auto state = std::move(*prewarmState_);
      prewarmState_.reset();
      const auto reason = mismatchReason(state, model, developerInstructions, reasoningEffort, serviceTier);
      if (reason) {
        state.task->cancel();
        co_await finishPrewarm(std::move(state), "mismatch reason=" + *reason);
      } else {
        taken = std::move(state);
      }
    }
  }
  auto standing =
      co_await claimStandingThread(model, developerInstructions, reasoningEffort, serviceTier, handle.has_value());
  if (standing) {
    if (taken) {
      // The claimed prewarm becomes the next standing thread; one that a replenishment put
      // there meanwhile is cleaned up rather than leaked.
      if (standingState_) {
        auto replaced = std::move(*standingState_);
        standingState_.reset();
        replaced.task->cancel();
        asio::co_spawn(queue_.executor(), finishPrewarm(std::move(replaced), "replaced"),
                       logIfThrown("codex prewarm"));
      }
      standingState_ = std::move(*taken);
    }
    co_return standing;
  }
  if (!taken) co_return std::nullopt;

  const auto waitStart = Clock::now();
  const auto ended = co_await outcomeOf(taken->task);
  const auto& prepared = ended.value;
  if (!prepared) {
    warnApp("prewarm prewarmOutcome=failed reason=" + describe(ended.error));
    co_return std::nullopt;
  }
  PrewarmHit hit{*prepared, elapsedMs(waitStart), elapsedMs(prepared->readyAt), "prewarmed"};
  logApp("prewarm prewarmOutcome=hit model=" + model + " prewarmWaitMs=" + std::to_string(hit.waitMs) +
         " prewarmLeadMs=" + std::to_string(hit.leadMs));
  co_return hit;
}

awaitable<std::optional<CodexRuntimeManager::PrewarmHit>> CodexRuntimeManager::claimStandingThread(
    std::string model, std::string developerInstructions, std::optional<std::string> reasoningEffort,
    std::optional<std::string> serviceTier, bool discardOnMismatch) {
  if (!standingState_) co_return std::nullopt;
  const auto reason = mismatchReason(*standingState_, model, developerInstructions, reasoningEffort, serviceTier);
  if (reason) {
    if (discardOnMismatch) {
      auto state = std::move(*standingState_);
      standingState_.reset();
      state.task->cancel();
      co_await finishPrewarm(std::move(state), "standing_mismatch reason=" + *reason);
    }
    co_return std::nullopt;
  }
  auto state = std::move(*standingState_);
  standingState_.reset();
  const auto ended = co_await outcomeOf(state.task);
  const auto& prepared = ended.value;
  if (!prepared) {
    logApp("prewarm prewarmOutcome=standing_failed reason=" + describe(ended.error));
    co_return std::nullopt;
  }
  const int64_t ageMs = elapsedMs(prepared->readyAt);
  if (ageMs > options_.standingMaxAgeMs) {
    co_await finishPrewarm(std::move(state), "standing_expired ageMs=" + std::to_string(ageMs));
    co_return std::nullopt;
  }
  if (!prepared->runtime->isHealthy()) {
    logApp("prewarm prewarmOutcome=standing_runtime_dead");
    co_return std::nullopt;
  }
  logApp("prewarm prewarmOutcome=standing_hit model=" + model + " ageMs=" + std::to_string(ageMs));
  co_return PrewarmHit{*prepared, 0, ageMs, "standing"};
}

void CodexRuntimeManager::replenishStandingThread(std::string model, std::string developerInstructions,
                                                  std::optional<std::string> reasoningEffort,
                                                  std::optional<std::string> serviceTier) {
  queue_.post([weak = weak_from_this(), model = std::move(model), developerInstructions = std::move(developerInstructions),
               reasoningEffort = std::move(reasoningEffort), serviceTier = std::move(serviceTier)]() mutable {
    auto self = weak.lock();
    if (!self || self->standingState_) return;
    auto task = self->makePreparationTask(model, developerInstructions, reasoningEffort, serviceTier);
    self->standingState_ =
        PrewarmState{SubscriptionPrewarmHandle{}, model, developerInstructions, reasoningEffort, serviceTier, task};
    logApp("prewarm prewarmOutcome=standing_replenished model=" + model);
  });
}

awaitable<RefinexOutput> CodexRuntimeManager::doEnhance(std::string model, AIEnhancementPromptMessages promptMessages,
                                                        int64_t timeoutMs, std::optional<std::string> reasoningEffort,
                                                        std::optional<std::string> serviceTier,
                                                        std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                                        DraftCallback onDraft, TaskToken token) {
  ++inFlightTurns_;
  const auto start = Clock::now();
  const auto effort = normalizedAgentOption(reasoningEffort);
  const auto tier = normalizedAgentOption(serviceTier);
  const std::string system = promptMessages.system;
  auto watchdog = std::make_shared<std::shared_ptr<ScheduledWork>>();
  std::optional<RefinexOutput> output;
  std::exception_ptr failure;
  try {
    output = co_await runEnhancement(model, std::move(promptMessages), timeoutMs, effort, tier, prewarmHandle,
                                     std::move(onDraft), token, watchdog, start);
  } catch (...) {
    failure = std::current_exception();
  }
  if (*watchdog) (*watchdog)->cancel();
  replenishStandingThread(model, system, effort, tier);
  --inFlightTurns_;
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*output);
}

awaitable<RefinexOutput> CodexRuntimeManager::runEnhancement(
    std::string model, AIEnhancementPromptMessages promptMessages, int64_t timeoutMs,
    std::optional<std::string> reasoningEffort, std::optional<std::string> serviceTier,
    std::optional<SubscriptionPrewarmHandle> prewarmHandle, DraftCallback onDraft, TaskToken token,
    std::shared_ptr<std::shared_ptr<ScheduledWork>> watchdog, Clock::time_point start) {
  PreparedThread thread;
  std::string source = "cold";
  int64_t waitMs = 0;
  int64_t leadMs = 0;
  auto hit = co_await claimPrewarm(prewarmHandle, model, promptMessages.system, reasoningEffort, serviceTier);
  if (hit) {
    thread = hit->prepared;
    source = hit->source;
    waitMs = hit->waitMs;
    leadMs = hit->leadMs;
  } else {
    auto noted = Clock::now();
    thread.runtime = co_await doEnsureRuntime();
    thread.runtimeMs = elapsedMs(noted);
    noted = Clock::now();
    thread.effectiveReasoningEffort = co_await resolveReasoningEffort(model, reasoningEffort, thread.runtime);
    thread.effectiveServiceTier = co_await resolveServiceTier(model, serviceTier, thread.runtime);
    thread.catalogMs = elapsedMs(noted);
    noted = Clock::now();
    thread.threadId = co_await thread.runtime->startThread(model, promptMessages.system,
                                                           thread.effectiveReasoningEffort,
                                                           thread.effectiveServiceTier, false);
    thread.threadMs = elapsedMs(noted);
  }
  thread.readyAt = Clock::now();
  activeEnhancementThreads_[thread.threadId] = thread;
  const std::string effortLabel = thread.effectiveReasoningEffort.value_or("default");
  logApp("turn_starting model=" + model + " threadSource=" + source + " effort=" + effortLabel +
         " timeoutMs=" + std::to_string(timeoutMs));

  // The whole time limit is the turn's own: the preparation above does not count.
  *watchdog = queue_.asyncAfter(std::chrono::milliseconds(std::max<int64_t>(0, timeoutMs)),
                                [runtime = thread.runtime, executor = executor_] {
                                  asio::co_spawn(executor, cancelTurnOf(runtime), asio::detached);
                                });
  auto drafts = std::make_shared<DraftForwarder>(executor_, std::move(onDraft));
  const auto turnStart = Clock::now();
  const auto cancelHandler = token->onCancel([runtime = thread.runtime, executor = executor_] {
    asio::co_spawn(executor, cancelTurnOf(runtime), asio::detached);
  });
  auto onDelta = [drafts](const std::string& piece) { drafts->push(piece); };
  const auto result =
      co_await thread.runtime->runTurn(thread.threadId, promptMessages.user, std::move(promptMessages.inputAudioWAV),
                                       std::move(onDelta));
  token->removeHandler(cancelHandler);
  const int64_t turnMs = elapsedMs(turnStart);
  drafts->stop();

  if (auto it = activeEnhancementThreads_.find(thread.threadId); it != activeEnhancementThreads_.end()) {
    auto used = std::move(it->second);
    activeEnhancementThreads_.erase(it);
    co_await deletePreparedThread(std::move(used), "terminal");
  }
  const std::string outcome(CodexTurnStateMachine::kOutcomeTable.raw(result.outcome));
  logApp("enhancement_timing model=" + model + " effort=" + effortLabel +
         " serviceTier=" + thread.effectiveServiceTier.value_or("default") + " threadSource=" + source +
         " runtimeMs=" + std::to_string(thread.runtimeMs) + " catalogMs=" + std::to_string(thread.catalogMs) +
         " threadStartMs=" + std::to_string(thread.threadMs) + " prewarmWaitMs=" + std::to_string(waitMs) +
         " prewarmLeadMs=" + std::to_string(leadMs) + " turnMs=" + std::to_string(turnMs) +
         " totalMs=" + std::to_string(elapsedMs(start)) + " outcome=" + outcome);

  if (result.outcome == CodexTurnStateMachine::Outcome::completed) {
    if (!result.final) throw CodexRuntimeFailure::protocolError("authoritative_final_missing");
    co_return RefinexOutput{*result.final, *result.final, "none", std::nullopt, std::nullopt};
  }
  AppLogger::codexRuntime().info("增强 turn 终态 " + outcome +
                                 " draftChars=" + std::to_string(UnicodeText::characterCount(result.draft)));
  throw *CodexTurnStateMachine::failure(result);
}

}  // namespace parlix
