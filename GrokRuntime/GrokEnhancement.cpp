// GrokRuntimeManager's rewrite path: the prewarmed session, its clean-up, and the rewrite
// turn with streamed drafts, a watchdog, and the process retired after every turn.
#include <mutex>

#include "AgentRuntimeCore/AgentRuntimeSupport.h"
#include "AgentRuntimeCore/DraftForwarder.h"
#include "GrokRuntime/GrokRuntimeManager.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;

void logInfo(const std::string& message) { AppLogger::grokRuntime().info(message); }
void logWarning(const std::string& message) { AppLogger::grokRuntime().warning(message); }

std::string count(std::string_view text) { return std::to_string(UnicodeText::characterCount(text)); }

awaitable<void> cancelPromptOf(std::shared_ptr<GrokRuntimeActor> runtime) { co_await runtime->cancelActivePrompt(); }

// When the first piece of a prompt's answer arrived; written from the runtime's side.
struct FirstDraftCell {
  std::mutex mutex;
  std::optional<int64_t> ms;
};

}  // namespace

awaitable<SubscriptionPrewarmHandle> GrokRuntimeManager::beginEnhancementPrewarm(
    std::string model, std::string systemPrompt, std::optional<std::string> reasoningEffort,
    std::optional<std::string> /*serviceTier: the tool has none*/) {
  return onManager<SubscriptionPrewarmHandle>(
      [self = shared_from_this(), model = std::move(model), systemPrompt = std::move(systemPrompt),
       reasoningEffort = std::move(reasoningEffort)](const TaskToken&) {
        return self->doBeginEnhancementPrewarm(model, systemPrompt, reasoningEffort);
      });
}

awaitable<void> GrokRuntimeManager::discardEnhancementPrewarm(SubscriptionPrewarmHandle handle) {
  return onManager<void>(
      [self = shared_from_this(), handle](const TaskToken&) { return self->doDiscardEnhancementPrewarm(handle); });
}

awaitable<RefinexOutput> GrokRuntimeManager::enhance(std::string model, AIEnhancementPromptMessages promptMessages,
                                                     int64_t timeoutMs, std::optional<std::string> reasoningEffort,
                                                     std::optional<std::string> /*serviceTier: the tool has none*/,
                                                     std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                                     DraftCallback onDraft) {
  // No audio reaches the Grok tool: only the system and user texts are taken.
  AIEnhancementPromptMessages texts{promptMessages.system, promptMessages.user, std::nullopt, std::nullopt,
                                    std::nullopt};
  return onManager<RefinexOutput>([self = shared_from_this(), model = std::move(model), texts = std::move(texts),
                                   timeoutMs, reasoningEffort = std::move(reasoningEffort), prewarmHandle,
                                   onDraft = std::move(onDraft)](const TaskToken& token) {
    return self->doEnhance(model, texts, timeoutMs, reasoningEffort, prewarmHandle, onDraft, token);
  });
}

awaitable<SubscriptionPrewarmHandle> GrokRuntimeManager::doBeginEnhancementPrewarm(
    std::string model, std::string systemPrompt, std::optional<std::string> reasoningEffort) {
  if (prewarmState_) {
    auto replaced = std::move(*prewarmState_);
    prewarmState_.reset();
    replaced.task->cancel();
    co_await finishPrewarm(std::move(replaced), "replaced");
  }
  SubscriptionPrewarmHandle handle;
  auto body = [weak = weak_from_this(), model, systemPrompt, reasoningEffort](const TaskToken& token) {
    return preparationBody(weak, model, systemPrompt, reasoningEffort, token);
  };
  auto task = AgentTask<PreparedSession>::spawn(queue_.executor(), std::move(body));
  prewarmState_ = PrewarmState{handle, model, systemPrompt, reasoningEffort, std::move(task)};
  logInfo("prewarm prewarmOutcome=started model=" + model);
  co_return handle;
}

awaitable<GrokRuntimeManager::PreparedSession> GrokRuntimeManager::preparationBody(
    std::weak_ptr<GrokRuntimeManager> weak, std::string model, std::string systemPrompt,
    std::optional<std::string> reasoningEffort, TaskToken token) {
  auto self = weak.lock();
  if (!self) throw GrokRuntimeFailure::runtimeCrash();
  auto prepared = co_await self->prepareSession(model, systemPrompt, reasoningEffort, token);
  logInfo("prewarm prewarmOutcome=ready model=" + model + " runtimeMs=" + std::to_string(prepared.runtimeMs) +
          " authMs=" + std::to_string(prepared.authMs) + " catalogMs=" + std::to_string(prepared.catalogMs) +
          " sessionStartMs=" + std::to_string(prepared.sessionMs));
  co_return prepared;
}

awaitable<void> GrokRuntimeManager::doDiscardEnhancementPrewarm(SubscriptionPrewarmHandle handle) {
  if (!prewarmState_ || prewarmState_->handle != handle) co_return;
  co_await cancelPrewarm("discarded");
}

awaitable<void> GrokRuntimeManager::cancelPrewarm(std::string outcome) {
  if (!prewarmState_) co_return;
  auto state = std::move(*prewarmState_);
  prewarmState_.reset();
  state.task->cancel();
  co_await finishPrewarm(std::move(state), outcome);
}

awaitable<void> GrokRuntimeManager::finishPrewarm(PrewarmState state, std::string outcome) {
  const auto ended = co_await outcomeOf(state.task);
  if (ended.value) {
    co_await retireRuntime(ended.value->runtime);
    logInfo("prewarm prewarmOutcome=" + outcome);
  } else if (isTaskCancellation(ended.error)) {
    logInfo("prewarm prewarmOutcome=" + outcome);
  } else {
    logWarning("prewarm prewarmOutcome=failed cleanupOutcome=" + outcome + " reason=" + describe(ended.error));
  }
}

awaitable<GrokRuntimeManager::PreparedSession> GrokRuntimeManager::prepareSession(
    std::string model, std::string systemPrompt, std::optional<std::string> reasoningEffort, TaskToken token) {
  PreparedSession prepared;
  const auto started = Clock::now();
  prepared.runtime = co_await doEnsureRuntime(systemPrompt, reasoningEffort);
  prepared.runtimeMs = elapsedMs(started);
  // From here on a failure retires the runtime this preparation obtained.
  std::exception_ptr failure;
  try {
    prepared = co_await prepareOnRuntime(prepared, model, token);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return prepared;
  co_await retireRuntime(prepared.runtime);
  std::rethrow_exception(failure);
}

awaitable<GrokRuntimeManager::PreparedSession> GrokRuntimeManager::prepareOnRuntime(PreparedSession prepared,
                                                                                    std::string model,
                                                                                    TaskToken token) {
  token->check();
  auto noted = Clock::now();
  const auto account = co_await authenticatedAccount(prepared.runtime);
  prepared.authMs = elapsedMs(noted);
  cachedAccount_ = account;
  if (!account.isConnected()) throw GrokRuntimeFailure::authFailed();

  noted = Clock::now();
  auto models = co_await waitForCatalogue(prepared.runtime);
  prepared.catalogMs = elapsedMs(noted);
  bool listed = false;
  for (const auto& info : models) listed = listed || info.id == model;
  if (!listed) throw GrokRuntimeFailure::modelUnavailable();
  cachedModels_ = std::move(models);
  token->check();

  noted = Clock::now();
  prepared.sessionID = co_await prepared.runtime->startSession(model, homeLayout().workspaceURL());
  prepared.sessionMs = elapsedMs(noted);
  token->check();
  prepared.readyAt = Clock::now();
  co_return prepared;
}

awaitable<void> GrokRuntimeManager::retireRuntime(std::shared_ptr<GrokRuntimeActor> runtime) {
  co_await runtime->shutdown();
  if (runtime_ == runtime) {
    runtime_.reset();
    transport_.reset();
    runtimeSystemPrompt_.reset();
    runtimeReasoningEffort_.reset();
  }
  try {
    homeLayout().scrubSessions();
  } catch (const std::filesystem::filesystem_error& e) {
    logWarning(std::string("session cleanup failed: ") + e.what());
  }
}

awaitable<std::optional<GrokRuntimeManager::PrewarmHit>> GrokRuntimeManager::claimPrewarm(
    std::optional<SubscriptionPrewarmHandle> handle, std::string model, std::string systemPrompt,
    std::optional<std::string> reasoningEffort) {
  if (!handle) co_return std::nullopt;
  if (!prewarmState_ || prewarmState_->handle != *handle) {
    logInfo("prewarm prewarmOutcome=mismatch reason=stale_handle");
    co_return std::nullopt;
  }
  auto state = std::move(*prewarmState_);
  prewarmState_.reset();
  std::optional<std::string> reason;
  if (state.model != model) {
    reason = "model_changed";
  } else if (state.systemPrompt != systemPrompt) {
    reason = "system_changed";
  } else if (GrokRuntimeConfiguration::normalizedReasoningEffort(state.reasoningEffort) !=
             GrokRuntimeConfiguration::normalizedReasoningEffort(reasoningEffort)) {
    reason = "effort_changed";
  }
  if (reason) {
    state.task->cancel();
    co_await finishPrewarm(std::move(state), "mismatch reason=" + *reason);
    co_return std::nullopt;
  }
  const auto waitStart = Clock::now();
  const auto ended = co_await outcomeOf(state.task);
  if (!ended.value) {
    logWarning("prewarm prewarmOutcome=failed reason=" + describe(ended.error));
    co_return std::nullopt;
  }
  PrewarmHit hit{*ended.value, elapsedMs(waitStart), elapsedMs(ended.value->readyAt)};
  logInfo("prewarm prewarmOutcome=hit model=" + model + " prewarmWaitMs=" + std::to_string(hit.waitMs) +
          " prewarmLeadMs=" + std::to_string(hit.leadMs));
  co_return hit;
}

awaitable<RefinexOutput> GrokRuntimeManager::doEnhance(std::string model, AIEnhancementPromptMessages promptMessages,
                                                       int64_t timeoutMs, std::optional<std::string> reasoningEffort,
                                                       std::optional<SubscriptionPrewarmHandle> prewarmHandle,
                                                       DraftCallback onDraft, TaskToken token) {
  ++inFlightTurns_;
  const auto start = Clock::now();
  const std::string systemChars = count(promptMessages.system);
  const std::string userChars = count(promptMessages.user);
  const std::string effortLabel =
      GrokRuntimeConfiguration::normalizedReasoningEffort(reasoningEffort).value_or("default");
  const std::string head = "enhancement_timing model=" + model + " effort=" + effortLabel;

  PreparedSession session;
  std::string source = "cold";
  int64_t waitMs = 0;
  int64_t leadMs = 0;
  auto hit = co_await claimPrewarm(prewarmHandle, model, promptMessages.system, reasoningEffort);
  if (hit) {
    session = hit->prepared;
    source = "prewarmed";
    waitMs = hit->waitMs;
    leadMs = hit->leadMs;
  } else {
    std::exception_ptr failure;
    try {
      session = co_await prepareSession(model, promptMessages.system, reasoningEffort, token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      logWarning(head + " sessionSource=cold systemChars=" + systemChars + " userChars=" + userChars +
                 " totalMs=" + std::to_string(elapsedMs(start)) + " outcome=prepare_failed");
      --inFlightTurns_;
      std::rethrow_exception(failure);
    }
  }

  // The time limit covers the prompt only, not the claim or the preparation.
  auto watchdog = queue_.asyncAfter(std::chrono::milliseconds(std::max<int64_t>(0, timeoutMs)),
                                    [runtime = session.runtime, executor = executor_] {
                                      asio::co_spawn(executor, cancelPromptOf(runtime), asio::detached);
                                    });
  const auto turnStart = Clock::now();
  auto firstDraft = std::make_shared<FirstDraftCell>();
  auto drafts = std::make_shared<DraftForwarder>(executor_, std::move(onDraft));
  const auto cancelHandler = token->onCancel([runtime = session.runtime, executor = executor_] {
    asio::co_spawn(executor, cancelPromptOf(runtime), asio::detached);
  });
  auto onDelta = [firstDraft, drafts, turnStart](const std::string& piece) {
    {
      std::lock_guard lock(firstDraft->mutex);
      if (!firstDraft->ms) firstDraft->ms = elapsedMs(turnStart);
    }
    drafts->push(piece);
  };
  std::optional<std::string> text;
  std::exception_ptr failure;
  try {
    text = co_await session.runtime->runPrompt(session.sessionID, promptMessages.user, timeoutMs, std::move(onDelta),
                                               token);
  } catch (...) {
    failure = std::current_exception();
  }
  token->removeHandler(cancelHandler);
  const int64_t turnMs = elapsedMs(turnStart);
  watchdog->cancel();
  drafts->stop();
  std::optional<int64_t> firstDraftMs;
  {
    std::lock_guard lock(firstDraft->mutex);
    firstDraftMs = firstDraft->ms;
  }
  const auto cleanupStart = Clock::now();
  co_await retireRuntime(session.runtime);
  const int64_t cleanupMs = elapsedMs(cleanupStart);

  const std::string outputChars = text ? " outputChars=" + count(*text) : std::string();
  const std::string fields =
      head + " sessionSource=" + source + " systemChars=" + systemChars + " userChars=" + userChars + outputChars +
      " runtimeMs=" + std::to_string(session.runtimeMs) + " authMs=" + std::to_string(session.authMs) +
      " catalogMs=" + std::to_string(session.catalogMs) + " sessionStartMs=" + std::to_string(session.sessionMs) +
      " prewarmWaitMs=" + std::to_string(waitMs) + " prewarmLeadMs=" + std::to_string(leadMs) +
      " firstDraftMs=" + (firstDraftMs ? std::to_string(*firstDraftMs) : std::string("none")) +
      " turnMs=" + std::to_string(turnMs) + " cleanupMs=" + std::to_string(cleanupMs) +
      " totalMs=" + std::to_string(elapsedMs(start));
  --inFlightTurns_;
  if (failure) {
    logWarning(fields + " outcome=failed");
    std::rethrow_exception(failure);
  }
  logInfo(fields + " outcome=completed");
  co_return RefinexOutput{*text, *text, "none", std::nullopt, std::nullopt};
}

}  // namespace parlix
