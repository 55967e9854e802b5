// GrokRuntimeActor: the client end of the Agent Client Protocol over one Grok process —
// the isolation-checked handshake, requests with time-outs, the dispatch of everything
// the agent sends, the account operations, and sessions with one streamed prompt at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentRuntimeCore/AgentJSONValue.h"
#include "AgentRuntimeCore/AgentPendingRequests.h"
#include "AgentRuntimeCore/AgentTask.h"
#include "AgentRuntimeCore/AgentTransporting.h"
#include "GrokRuntime/GrokRecords.h"
#include "GrokRuntime/GrokRuntimeFailure.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

// How long the actor waits.
struct GrokRuntimeTimeouts {
  double request = 30;          // seconds: initialize, account information, sign-out, session/new
  double signInURL = 15;        // seconds: the sign-in address
  double forcedCancelDelay = 2; // seconds from a prompt's cancel to the stop of an agent that ignores it
};

// One actor per process run; create with std::make_shared and start once. Lives on its
// queue; public methods: any thread. A waiting call lets the other calls and the incoming
// lines run meanwhile, and runs to its end even when its caller is cancelled.
class GrokRuntimeActor : public std::enable_shared_from_this<GrokRuntimeActor> {
 public:
  // Receives each chunk of the prompt's answer, on the actor, in order.
  using DeltaHandler = std::function<void(const std::string&)>;

  GrokRuntimeActor(asio::any_io_executor executor, std::shared_ptr<AgentTransporting> transport,
                   GrokRuntimeTimeouts timeouts = {});

  // Launches the process and shakes hands; the answer must confirm the isolation (no
  // shell, no tool servers, no API-key sign-in). Throws GrokRuntimeFailure. A second call
  // returns at once.
  awaitable<void> start(std::string clientVersion, std::optional<std::string> systemPromptOverride);
  // Stops the forced cancel, the read loop and the process; waiting requests fail with
  // runtimeCrash.
  awaitable<void> shutdown();
  // Started and neither exited nor shut down. Any thread.
  bool isHealthy() const { return isStarted_.load() && !hasExited_.load(); }

  awaitable<std::vector<GrokAuthMethod>> availableAuthMethods();
  awaitable<std::optional<std::string>> defaultAuthMethodID();
  awaitable<GrokModelCatalog> currentModelCatalog();
  // Only an advertised method other than the API key; otherwise authFailed, nothing sent.
  awaitable<GrokAccountState> authenticate(std::string methodID, bool interactive, double timeoutSeconds);
  awaitable<GrokAccountState> authInfo();
  // Nothing when the agent has no address yet; untrustedAuthURL for an address that is not
  // https on the vendor's domains (port 443 or none, no user).
  awaitable<std::optional<GrokLoginTicket>> loginURL();
  awaitable<void> logout();

  // Opens a session for `model` in `cwd`; modelUnavailable when the agent's current model
  // is not that one afterwards. Returns the session id.
  awaitable<std::string> startSession(std::string model, std::filesystem::path cwd);
  // One prompt; the answer is the text streamed for it. Bounded by max(timeoutMs/1000 + 5,
  // 10) seconds. `callerToken`, when given, is the caller's own cancellation: a cancelled
  // caller's prompt ends as interrupted.
  awaitable<std::string> runPrompt(std::string sessionID, std::string prompt, int64_t timeoutMs,
                                   DeltaHandler onDelta, TaskToken callerToken = nullptr);
  // Asks the agent to cancel the running prompt; an agent that does not give up within the
  // forced-cancel delay is stopped. Does nothing without a prompt, or a second time.
  awaitable<void> cancelActivePrompt();

 private:
  struct ActivePrompt {
    std::string sessionID;
    std::string draft;
    DeltaHandler onDelta;
    bool cancelRequested = false;
    std::optional<std::string> protocolFailure;
  };

  template <class T, class Body>
  awaitable<T> onActor(Body body);

  // On queue.
  awaitable<void> doStart(std::string clientVersion, std::optional<std::string> systemPromptOverride);
  awaitable<void> doShutdown();
  awaitable<AgentJSONValue> request(std::string method, AgentJSONValue params, double timeoutSeconds);
  awaitable<void> notify(std::string method, AgentJSONValue params);
  awaitable<void> readLoop();
  void handleLine(const std::string& line);
  void handleNotification(const std::string& method, const AgentJSONValue& params);
  void handleAgentRequest(const AgentJSONValue& id, const std::string& method);
  void recordProtocolViolation(const std::string& reason);
  void expireRequest(int64_t id, const std::string& method);
  void failAll(const GrokRuntimeFailure& failure);
  void applyInitializeResult(const AgentJSONValue& result);
  static std::optional<GrokModelCatalog> parseModelCatalog(const AgentJSONValue* state);
  awaitable<GrokAccountState> doAuthenticate(std::string methodID, bool interactive, double timeoutSeconds);
  awaitable<GrokAccountState> doAuthInfo();
  awaitable<std::optional<GrokLoginTicket>> doLoginURL();
  awaitable<void> doLogout();
  awaitable<std::string> doStartSession(std::string model, std::filesystem::path cwd);
  awaitable<std::string> doRunPrompt(std::string sessionID, std::string prompt, int64_t timeoutMs,
                                     DeltaHandler onDelta, TaskToken callerToken, TaskToken ownToken);
  void handleSessionUpdate(const AgentJSONValue& params);
  void requestPromptCancel();
  awaitable<void> forceCancel(std::string sessionID);
  std::string vendorMethod(std::string_view suffix) const;

  SerialQueue queue_;
  const std::shared_ptr<AgentTransporting> transport_;
  const GrokRuntimeTimeouts timeouts_;

  // On queue (the two flags are also read from any thread).
  int64_t nextRequestID_ = 1;
  AgentPendingRequests pendingRequests_;
  bool readLoopCancelled_ = false;
  std::shared_ptr<ScheduledWork> forcedCancelTask_;
  std::atomic<bool> hasExited_{false};
  std::atomic<bool> isStarted_{false};
  std::vector<GrokAuthMethod> authMethods_;
  std::optional<std::string> defaultAuthMethod_;
  GrokModelCatalog modelCatalog_;
  std::optional<ActivePrompt> activePrompt_;
};

template <class T, class Body>
awaitable<T> GrokRuntimeActor::onActor(Body body) {
  return runAsTask<T>(queue_.executor(), typename AgentTask<T>::Body(std::move(body)));
}

}  // namespace parlix
