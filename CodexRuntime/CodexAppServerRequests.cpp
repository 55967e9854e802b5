// CodexRuntimeActor's wire operations: account, sign-in, models, rate limits, threads and
// turns with streamed text, cancellation and a bounded interrupt.
#include <cmath>
#include <cstdio>

#include "AgentRuntimeCore/AgentRuntimeSupport.h"
#include "CodexRuntime/CodexRuntimeActor.h"
#include "CodexRuntime/CodexRuntimeConfiguration.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Base64.h"
#include "Shared/Foundation/Seconds.h"

namespace parlix {
namespace {

using Object = AgentJSONValue::Object;
using Array = AgentJSONValue::Array;

std::optional<std::string> textAt(const AgentJSONValue* value, std::string_view key) {
  const auto* text = value ? value->stringAt(key) : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Seconds as Swift writes a double: 20 → "20.0", 0.25 → "0.25".
std::string secondsText(double seconds) {
  char buffer[64];
  if (std::isfinite(seconds) && std::trunc(seconds) == seconds && std::fabs(seconds) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.17g", seconds);
    // Shortest form that reads back the same.
    for (int precision = 1; precision <= 17; ++precision) {
      char shorter[64];
      std::snprintf(shorter, sizeof shorter, "%.*g", precision, seconds);
      if (std::strtod(shorter, nullptr) == seconds) return shorter;
    }
  }
  return buffer;
}

std::optional<CodexModelInfo> parseModelInfo(const AgentJSONValue& entry) {
  if (entry.boolAt("hidden") == true) return std::nullopt;
  const auto* id = entry.stringAt("id");
  const auto* model = entry.stringAt("model");
  if (!id || !model) return std::nullopt;
  CodexModelInfo info;
  info.id = *id;
  info.model = *model;
  info.displayName = textAt(&entry, "displayName").value_or(*model);
  info.description = textAt(&entry, "description");
  info.isDefault = entry.boolAt("isDefault").value_or(false);
  info.defaultReasoningEffort = textAt(&entry, "defaultReasoningEffort");
  if (const auto* efforts = entry.arrayAt("supportedReasoningEfforts")) {
    for (const auto& element : *efforts) {
      if (const auto* effort = element.stringAt("reasoningEffort")) info.supportedReasoningEfforts.push_back(*effort);
    }
  }
  if (const auto* tiers = entry.arrayAt("serviceTiers")) {
    for (const auto& element : *tiers) {
      const auto* tierId = element.stringAt("id");
      const auto* name = element.stringAt("name");
      if (tierId && name) info.serviceTiers.push_back({*tierId, *name, textAt(&element, "description")});
    }
  }
  info.defaultServiceTier = textAt(&entry, "defaultServiceTier");
  const AgentJSONValue* modalities = entry.find("inputModalities");
  if (!modalities) modalities = entry.find("input_modalities");
  if (modalities && modalities->arrayValue()) {
    for (const auto& element : *modalities->arrayValue()) {
      if (const auto* text = element.stringValue()) info.inputModalities.push_back(*text);
    }
  }
  return info;
}

std::optional<CodexRateLimitWindow> parseRateLimitWindow(const AgentJSONValue* limits, std::string_view key) {
  const auto* window = limits ? limits->find(key) : nullptr;
  if (!window) return std::nullopt;
  CodexRateLimitWindow parsed;
  parsed.usedPercent = window->doubleAt("usedPercent");
  if (const auto* minutes = window->find("windowDurationMins")) parsed.windowDurationMins = minutes->intValue();
  parsed.resetsAt = textAt(window, "resetsAt");
  return parsed;
}

bool isTrustedSignInURL(const AgentAuthURL& url) {
  return url.scheme == "https" && url.host == CodexRuntimeConfiguration::kSignInHost &&
         (!url.port || *url.port == 443) && !url.hasUserInfo;
}

CodexTurnStateMachine::Result supersededResult() {
  return {CodexTurnStateMachine::Outcome::protocolError, std::nullopt, {}, std::nullopt, std::nullopt};
}

}  // namespace

awaitable<CodexAccountState> CodexRuntimeActor::accountState() {
  return onActor<CodexAccountState>([self = shared_from_this()](const TaskToken&) { return self->doAccountState(); });
}

awaitable<CodexLoginTicket> CodexRuntimeActor::loginStart() {
  return onActor<CodexLoginTicket>([self = shared_from_this()](const TaskToken&) { return self->doLoginStart(); });
}

awaitable<bool> CodexRuntimeActor::awaitLoginCompleted(std::string loginId, double timeoutSeconds) {
  return onActor<bool>([self = shared_from_this(), loginId = std::move(loginId), timeoutSeconds](const TaskToken&) {
    return self->doAwaitLoginCompleted(loginId, timeoutSeconds);
  });
}

awaitable<void> CodexRuntimeActor::logout() {
  return onActor<void>([self = shared_from_this()](const TaskToken&) { return self->doLogout(); });
}

awaitable<std::vector<CodexModelInfo>> CodexRuntimeActor::listModels() {
  return onActor<std::vector<CodexModelInfo>>(
      [self = shared_from_this()](const TaskToken&) { return self->doListModels(); });
}

awaitable<CodexRateLimitSnapshot> CodexRuntimeActor::rateLimitSnapshot() {
  return onActor<CodexRateLimitSnapshot>(
      [self = shared_from_this()](const TaskToken&) { return self->doRateLimitSnapshot(); });
}

awaitable<std::string> CodexRuntimeActor::startThread(std::string model, std::string developerInstructions,
                                                      std::optional<std::string> reasoningEffort,
                                                      std::optional<std::string> serviceTier, bool ephemeral) {
  return onActor<std::string>([self = shared_from_this(), model = std::move(model),
                               developerInstructions = std::move(developerInstructions),
                               reasoningEffort = std::move(reasoningEffort), serviceTier = std::move(serviceTier),
                               ephemeral](const TaskToken&) {
    return self->doStartThread(model, developerInstructions, reasoningEffort, serviceTier, ephemeral);
  });
}

awaitable<void> CodexRuntimeActor::deleteThread(std::string threadId) {
  return onActor<void>([self = shared_from_this(), threadId = std::move(threadId)](const TaskToken&) {
    return self->doDeleteThread(threadId);
  });
}

awaitable<CodexRuntimeActor::TurnResult> CodexRuntimeActor::runTurn(std::string threadId, std::string prompt,
                                                                     std::optional<std::vector<uint8_t>> audioWAV,
                                                                     DeltaHandler onDelta) {
  return onActor<TurnResult>([self = shared_from_this(), threadId = std::move(threadId), prompt = std::move(prompt),
                              audio = std::make_shared<std::optional<std::vector<uint8_t>>>(std::move(audioWAV)),
                              onDelta = std::move(onDelta)](const TaskToken&) {
    return self->doRunTurn(threadId, prompt, std::move(*audio), onDelta);
  });
}

awaitable<void> CodexRuntimeActor::cancelActiveTurn() {
  return onActor<void>([self = shared_from_this()](const TaskToken&) { return self->doCancelActiveTurn(); });
}

awaitable<CodexAccountState> CodexRuntimeActor::doAccountState() {
  // Params are built before each co_await: g++ 12 cannot keep a braced list's array across one.
  AgentJSONValue params(Object{{"refreshToken", false}});
  const auto result = co_await request("account/read", std::move(params), timeouts_.request);
  const auto* account = result.objectAt("account");
  co_return CodexAccountState{textAt(account, "type"), textAt(account, "planType")};
}

awaitable<CodexLoginTicket> CodexRuntimeActor::doLoginStart() {
  AgentJSONValue params(Object{{"type", "chatgpt"}});
  const auto result = co_await request("account/login/start", std::move(params), timeouts_.request);
  const auto* authUrl = result.stringAt("authUrl");
  const auto* loginId = result.stringAt("loginId");
  const auto url = authUrl ? AgentAuthURL::parse(*authUrl) : std::nullopt;
  if (!url || !loginId) throw CodexRuntimeFailure::protocolError("login response missing authUrl/loginId");
  if (!isTrustedSignInURL(*url)) throw CodexRuntimeFailure::untrustedAuthURL();
  co_return CodexLoginTicket{*url, *loginId};
}

awaitable<bool> CodexRuntimeActor::doAwaitLoginCompleted(std::string loginId, double timeoutSeconds) {
  auto predicate = [loginId](const AgentJSONValue& params) {
    const auto* id = params.stringAt("loginId");
    return !id || *id == loginId;
  };
  const auto params = co_await waitForNotification("account/login/completed", timeoutSeconds, std::move(predicate));
  co_return params.boolAt("success").value_or(false);
}

awaitable<void> CodexRuntimeActor::doLogout() { co_await request("account/logout", std::nullopt, timeouts_.request); }

awaitable<std::vector<CodexModelInfo>> CodexRuntimeActor::doListModels() {
  AgentJSONValue params(Object{{"includeHidden", false}, {"limit", 100}});
  const auto result = co_await request("model/list", std::move(params), timeouts_.request);
  std::vector<CodexModelInfo> models;
  if (const auto* entries = result.arrayAt("data")) {
    for (const auto& entry : *entries) {
      if (auto model = parseModelInfo(entry)) models.push_back(std::move(*model));
    }
  }
  if (models.empty()) throw CodexRuntimeFailure::protocolError("model/list returned no picker-visible models");
  co_return models;
}

awaitable<CodexRateLimitSnapshot> CodexRuntimeActor::doRateLimitSnapshot() {
  const auto result = co_await request("account/rateLimits/read", std::nullopt, timeouts_.request);
  const auto* limits = result.find("rateLimits");
  co_return CodexRateLimitSnapshot{textAt(limits, "planType"), parseRateLimitWindow(limits, "primary"),
                                   parseRateLimitWindow(limits, "secondary")};
}

awaitable<std::string> CodexRuntimeActor::doStartThread(std::string model, std::string developerInstructions,
                                                        std::optional<std::string> reasoningEffort,
                                                        std::optional<std::string> serviceTier, bool ephemeral) {
  const auto cwd = agentTemporaryFolder() / "parlix-codex-empty-cwd";
  std::error_code ignored;
  std::filesystem::create_directories(cwd, ignored);
  Object params{{"model", AgentJSONValue(model)},
                {"modelProvider", "openai"},
                {"cwd", AgentJSONValue(cwd.string())},
                {"approvalPolicy", "never"},
                {"sandbox", "read-only"},
                {"ephemeral", ephemeral},
                {"serviceName", "parlix"},
                {"developerInstructions", AgentJSONValue(developerInstructions)}};
  const bool wantsEffort = reasoningEffort && !reasoningEffort->empty();
  const bool wantsTier = serviceTier && !serviceTier->empty();
  if (wantsEffort) params.emplace("config", Object{{"model_reasoning_effort", AgentJSONValue(*reasoningEffort)}});
  if (wantsTier) params.emplace("serviceTier", AgentJSONValue(*serviceTier));

  const auto result = co_await request("thread/start", AgentJSONValue(std::move(params)), timeouts_.request);
  const auto* thread = result.find("thread");
  const auto* threadId = thread ? thread->stringAt("id") : nullptr;
  if (!threadId) throw CodexRuntimeFailure::protocolError("thread/start did not return thread id");

  const auto* approval = result.stringAt("approvalPolicy");
  const auto* sandbox = result.find("sandbox");
  const auto* sandboxType = sandbox ? sandbox->stringAt("type") : nullptr;
  const auto networkAccess = sandbox ? sandbox->boolAt("networkAccess") : std::nullopt;
  const auto* sources = result.arrayAt("instructionSources");
  const auto threadEphemeral = thread->boolAt("ephemeral");
  const bool isolated = approval && *approval == "never" && sandboxType && *sandboxType == "readOnly" &&
                        networkAccess == false && sources && sources->empty() && threadEphemeral == ephemeral;
  if (!isolated) throw CodexRuntimeFailure::protocolError("thread/start violated isolation invariants");

  const auto acceptedEffort = textAt(&result, "reasoningEffort");
  if (wantsEffort && acceptedEffort != reasoningEffort) {
    AppLogger::codexRuntime().warning("思考深度覆盖未被接受: 期望 " + *reasoningEffort + "，实际 " +
                                      acceptedEffort.value_or("nil"));
  }
  const auto acceptedTier = textAt(&result, "serviceTier");
  if (wantsTier && acceptedTier != serviceTier) {
    AppLogger::codexRuntime().warning("服务档位覆盖未被接受: 期望 " + *serviceTier + "，实际 " +
                                      acceptedTier.value_or("nil"));
  }
  co_return *threadId;
}

awaitable<void> CodexRuntimeActor::doDeleteThread(std::string threadId) {
  AgentJSONValue params(Object{{"threadId", AgentJSONValue(threadId)}});
  co_await request("thread/delete", std::move(params), timeouts_.request);
}

awaitable<CodexRuntimeActor::TurnResult> CodexRuntimeActor::doRunTurn(std::string threadId, std::string prompt,
                                                                       std::optional<std::vector<uint8_t>> audioWAV,
                                                                       DeltaHandler onDelta) {
  if (turnMachine_) {
    turnMachine_->consumeRPCError("superseded_by_new_turn");
    resolveTurnIfTerminal();
  }
  turnMachine_.emplace();
  activeThreadID_ = threadId;
  activeTurnID_.reset();
  turnDeltaHandler_ = std::move(onDelta);
  pendingTurnEvents_.clear();
  turnStartedAt_ = std::chrono::steady_clock::now();
  firstDeltaMs_.reset();
  turnCancelRequested_ = false;
  const int64_t generation = ++turnGeneration_;

  Array input{AgentJSONValue(Object{{"type", "text"}, {"text", AgentJSONValue(prompt)}})};
  if (audioWAV) {
    if (audioWAV->size() <= kMaxAudioBytes) {
      input.push_back(AgentJSONValue(
          Object{{"type", "audio"}, {"url", AgentJSONValue("data:audio/wav;base64," + Base64::encode(*audioWAV))}}));
    } else {
      AppLogger::codexRuntime().warning("原声二次校对音频超单 item 上限，本次不附音频 bytes=" +
                                        std::to_string(audioWAV->size()) + " limit=" + std::to_string(kMaxAudioBytes));
    }
  }
  audioWAV.reset();  // the encoded copy is all that is needed now
  Object params{{"threadId", AgentJSONValue(threadId)},
                {"clientUserMessageId", AgentJSONValue(Uuid::random().uuidString())},
                {"input", AgentJSONValue(std::move(input))},
                {"approvalPolicy", "never"}};

  std::optional<AgentJSONValue> result;
  std::exception_ptr failure;
  try {
    result = co_await request("turn/start", AgentJSONValue(std::move(params)), timeouts_.request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (generation != turnGeneration_) co_return supersededResult();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const CodexRuntimeFailure& f) {
      if (turnCancelRequested_) {
        turnMachine_->consumeCancelBeforeStart();
      } else if (f.failureCase() == CodexRuntimeFailure::Case::runtimeCrash) {
        turnMachine_->consumeChildExited();
      } else if (f.failureCase() == CodexRuntimeFailure::Case::modelUnavailable) {
        // The user-facing text no longer names the model; keep the classification the
        // reply already made.
        turnMachine_->consumeRPCError("model unavailable");
      } else {
        turnMachine_->consumeRPCError(f.what());
      }
    } catch (const std::exception& e) {
      turnMachine_->consumeRPCError(e.what());
    }
    auto ended = turnMachine_->result();
    clearTurn(generation);
    co_return ended;
  }

  const auto* turn = result->find("turn");
  const auto* turnId = turn ? turn->stringAt("id") : nullptr;
  if (!turnId) {
    turnMachine_->consumeRPCError("turn/start did not return turn id");
    auto ended = turnMachine_->result();
    clearTurn(generation);
    co_return ended;
  }
  const std::string id = *turnId;
  activeTurnID_ = id;
  auto buffered = std::move(pendingTurnEvents_);
  pendingTurnEvents_.clear();
  for (const auto& event : buffered) routeTurnEvent(event.method, event.params, id);
  if (turnCancelRequested_) {
    turnCancelRequested_ = false;
    co_await interruptTurn(threadId, id);
    if (generation != turnGeneration_) co_return supersededResult();
  }
  if (turnMachine_->isTerminal()) {
    auto ended = turnMachine_->result();
    clearTurn(generation);
    co_return ended;
  }
  auto continuation = std::make_shared<OnceBox<TurnResult>>();
  turnContinuation_ = continuation;
  auto ended = co_await continuation->wait();
  clearTurn(generation);
  co_return ended;
}

bool CodexRuntimeActor::routeTurnEvent(const std::string& method, const AgentJSONValue& params,
                                       const std::string& activeTurnID) {
  std::optional<std::string> eventTurnId = textAt(&params, "turnId");
  if (!eventTurnId) eventTurnId = textAt(params.find("turn"), "id");
  if (eventTurnId != activeTurnID && !(method == "error" && !eventTurnId)) return false;
  if (turnMachine_) {
    const auto piece = turnMachine_->consumeNotification(method, params);
    if (piece && !piece->empty()) {
      if (!firstDeltaMs_ && turnStartedAt_) firstDeltaMs_ = elapsedMs(*turnStartedAt_);
      if (turnDeltaHandler_) turnDeltaHandler_(*piece);
    }
  }
  if (turnMachine_ && turnMachine_->isTerminal()) {
    if (turnStartedAt_) {
      AppLogger::codexRuntime().info(
          "turn 事件耗时 firstDeltaMs=" + (firstDeltaMs_ ? std::to_string(*firstDeltaMs_) : std::string("none")) +
          " totalMs=" + std::to_string(elapsedMs(*turnStartedAt_)) + " outcome=" +
          std::string(CodexTurnStateMachine::kOutcomeTable.raw(turnMachine_->result().outcome)));
    }
    resolveTurnIfTerminal();
  }
  return true;
}

void CodexRuntimeActor::clearTurn(int64_t generation) {
  if (generation != turnGeneration_) return;
  turnMachine_.reset();
  activeTurnID_.reset();
  activeThreadID_.reset();
  turnDeltaHandler_ = nullptr;
  turnContinuation_.reset();
  turnStartedAt_.reset();
  firstDeltaMs_.reset();
  turnCancelRequested_ = false;
  pendingTurnEvents_.clear();
}

awaitable<void> CodexRuntimeActor::doCancelActiveTurn() {
  if (!turnMachine_) co_return;
  if (activeThreadID_ && activeTurnID_) {
    co_await interruptTurn(*activeThreadID_, *activeTurnID_);
  } else {
    turnCancelRequested_ = true;
  }
}

awaitable<void> CodexRuntimeActor::interruptTurn(std::string threadId, std::string turnId) {
  if (!turnMachine_ || turnMachine_->isTerminal()) co_return;
  turnMachine_->consumeInterruptSent();
  // The grace timer keeps the actor alive until it fires.
  queue_.asyncAfter(durationFromSeconds(interruptConvergenceGraceSeconds_),
                    [self = shared_from_this(), turnId] { self->convergeInterruptedTurn(turnId); });
  AgentJSONValue params(Object{{"threadId", AgentJSONValue(threadId)}, {"turnId", AgentJSONValue(turnId)}});
  try {
    co_await request("turn/interrupt", std::move(params), timeouts_.interrupt);
  } catch (...) {
    // The grace timer ends a turn whose interrupt was not answered.
  }
}

void CodexRuntimeActor::convergeInterruptedTurn(const std::string& turnId) {
  if (activeTurnID_ != turnId || !turnMachine_ || turnMachine_->isTerminal()) return;
  AppLogger::codexRuntime().warning("interrupt 宽限期内未收到上游终态事件，本地强制收敛 turnId=" + turnId +
                                    " graceSeconds=" + secondsText(interruptConvergenceGraceSeconds_));
  turnMachine_->consumeInterruptConvergenceTimeout();
  resolveTurnIfTerminal();
}

}  // namespace parlix
