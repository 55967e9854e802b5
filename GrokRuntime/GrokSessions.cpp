// GrokRuntimeActor's sessions and prompts: opening a session for a model, one streamed
// prompt at a time, cancelling it, and stopping an agent that ignores the cancel.
#include <algorithm>

#include "GrokRuntime/GrokRuntimeActor.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Object = AgentJSONValue::Object;
using Array = AgentJSONValue::Array;

// A notification whose delivery nobody waits for.
awaitable<void> notifyQuietly(std::shared_ptr<AgentTransporting> transport, std::string line) {
  try {
    co_await transport->send(std::move(line));
  } catch (...) {
    // A cancel that cannot be sent is followed by the forced stop.
  }
}

}  // namespace

awaitable<std::string> GrokRuntimeActor::startSession(std::string model, std::filesystem::path cwd) {
  return onActor<std::string>([self = shared_from_this(), model = std::move(model), cwd = std::move(cwd)](const TaskToken&) {
    return self->doStartSession(model, cwd);
  });
}

awaitable<std::string> GrokRuntimeActor::runPrompt(std::string sessionID, std::string prompt, int64_t timeoutMs,
                                                   DeltaHandler onDelta, TaskToken callerToken) {
  return onActor<std::string>([self = shared_from_this(), sessionID = std::move(sessionID), prompt = std::move(prompt),
                               timeoutMs, onDelta = std::move(onDelta),
                               callerToken = std::move(callerToken)](const TaskToken& ownToken) {
    return self->doRunPrompt(sessionID, prompt, timeoutMs, onDelta, callerToken, ownToken);
  });
}

awaitable<void> GrokRuntimeActor::cancelActivePrompt() {
  return onActor<void>([self = shared_from_this()](const TaskToken&) -> awaitable<void> {
    self->requestPromptCancel();
    co_return;
  });
}

awaitable<std::string> GrokRuntimeActor::doStartSession(std::string model, std::filesystem::path cwd) {
  std::string sessionID = Uuid::random().uuidString();
  std::transform(sessionID.begin(), sessionID.end(), sessionID.begin(), [](unsigned char c) { return std::tolower(c); });
  AgentJSONValue params(Object{{"cwd", AgentJSONValue(cwd.string())},
                               {"mcpServers", Array{}},
                               {"_meta", Object{{"sessionId", AgentJSONValue(sessionID)},
                                                {"modelId", AgentJSONValue(model)},
                                                {"clientIdentifier", "parlix"},
                                                {"yoloMode", false},
                                                {"autoMode", false}}}});
  const auto result = co_await request("session/new", std::move(params), timeouts_.request);
  const auto* answered = result.stringAt("sessionId");
  if (!answered || *answered != sessionID) {
    throw GrokRuntimeFailure::protocolError("session/new returned unexpected sessionId");
  }
  if (auto catalog = parseModelCatalog(result.find("models"))) modelCatalog_ = std::move(*catalog);
  if (modelCatalog_.currentModelID != model) throw GrokRuntimeFailure::modelUnavailable();
  co_return sessionID;
}

awaitable<std::string> GrokRuntimeActor::doRunPrompt(std::string sessionID, std::string prompt, int64_t timeoutMs,
                                                     DeltaHandler onDelta, TaskToken callerToken, TaskToken ownToken) {
  if (activePrompt_) throw GrokRuntimeFailure::protocolError("another prompt is already active");
  activePrompt_ = ActivePrompt{sessionID, {}, std::move(onDelta), false, std::nullopt};
  AgentJSONValue params(Object{{"sessionId", AgentJSONValue(sessionID)},
                               {"prompt", Array{AgentJSONValue(Object{{"type", "text"}, {"text", AgentJSONValue(prompt)}})}}});
  const double seconds = std::max(static_cast<double>(std::max<int64_t>(timeoutMs, 0)) / 1000.0 + 5.0, 10.0);

  std::optional<AgentJSONValue> answer;
  std::exception_ptr failure;
  try {
    answer = co_await request("session/prompt", std::move(params), seconds);
  } catch (...) {
    failure = std::current_exception();
  }
  if (forcedCancelTask_) forcedCancelTask_->cancel();
  forcedCancelTask_.reset();
  const ActivePrompt ended = std::move(*activePrompt_);
  activePrompt_.reset();
  const bool callerCancelled = (callerToken && callerToken->isCancelled()) || ownToken->isCancelled();

  if (ended.protocolFailure) throw GrokRuntimeFailure::protocolError(*ended.protocolFailure);
  if (ended.cancelRequested || callerCancelled) throw GrokRuntimeFailure::interrupted();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const GrokRuntimeFailure&) {
      throw;
    } catch (const std::exception& e) {
      throw GrokRuntimeFailure::protocolError(e.what());
    }
  }
  const auto* stopReason = answer->stringAt("stopReason");
  if (stopReason && *stopReason == "end_turn") {
    if (ended.draft.empty()) throw GrokRuntimeFailure::protocolError("authoritative_final_missing");
    co_return ended.draft;
  }
  throw GrokRuntimeFailure::protocolError("unexpected stopReason=" + (stopReason ? *stopReason : std::string("missing")));
}

void GrokRuntimeActor::handleSessionUpdate(const AgentJSONValue& params) {
  if (!activePrompt_) return;
  const auto* session = params.stringAt("sessionId");
  if (!session || *session != activePrompt_->sessionID) return;
  const auto* update = params.find("update");
  const auto* kind = update ? update->stringAt("sessionUpdate") : nullptr;
  if (!kind) return;
  if (*kind == "agent_message_chunk") {
    const auto* content = update->find("content");
    const auto* type = content ? content->stringAt("type") : nullptr;
    const auto* text = content ? content->stringAt("text") : nullptr;
    if (!type || *type != "text" || !text || text->empty()) return;
    activePrompt_->draft += *text;
    if (activePrompt_->onDelta) activePrompt_->onDelta(*text);
  } else if (UnicodeText::lowercased(*kind).find("tool") != std::string::npos) {
    recordProtocolViolation("unexpected tool update: " + *kind);
  }
}

void GrokRuntimeActor::requestPromptCancel() {
  if (!activePrompt_ || activePrompt_->cancelRequested) return;
  activePrompt_->cancelRequested = true;
  AgentJSONValue params(Object{{"sessionId", AgentJSONValue(activePrompt_->sessionID)},
                               {"_meta", Object{{"cancelTrigger", "parlix"}}}});
  asio::co_spawn(queue_.executor(),
                 notifyQuietly(transport_, GrokRPCRequest{std::nullopt, "session/cancel", std::move(params)}.encode()),
                 asio::detached);
  if (forcedCancelTask_) forcedCancelTask_->cancel();
  forcedCancelTask_ = queue_.asyncAfter(
      durationFromSeconds(timeouts_.forcedCancelDelay),
      [weak = weak_from_this(), sessionID = activePrompt_->sessionID] {
        if (auto self = weak.lock()) {
          asio::co_spawn(self->queue_.executor(), self->forceCancel(sessionID), logIfThrown("grok forced cancel"));
        }
      });
}

awaitable<void> GrokRuntimeActor::forceCancel(std::string sessionID) {
  auto self = shared_from_this();
  if (!activePrompt_ || activePrompt_->sessionID != sessionID || !activePrompt_->cancelRequested) co_return;
  co_await transport_->shutdown();
  hasExited_ = true;
  failAll(GrokRuntimeFailure::interrupted());
}

}  // namespace parlix
