// CodexRuntimeActor: the client of one running Codex app server — handshake, requests
// with time-outs, the read loop, notification waits, and one streamed turn at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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
#include "CodexRuntime/CodexRecords.h"
#include "CodexRuntime/CodexTurnStateMachine.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/Uuid.h"

namespace parlix {

// How long the actor waits for replies.
struct CodexRuntimeTimeouts {
  double request = 30;    // seconds, every request but the interrupt
  double interrupt = 15;  // seconds, "turn/interrupt"
};

// One actor per child process; create with std::make_shared and start once. Lives on its
// queue; public methods: any thread. A call that waits (for a reply, a notification, the
// end of a turn) lets the actor's other calls and the incoming lines run meanwhile. The
// calls run to their end even when the caller is cancelled.
class CodexRuntimeActor : public std::enable_shared_from_this<CodexRuntimeActor> {
 public:
  using Timeouts = CodexRuntimeTimeouts;
  // Receives each new piece of a turn's text, on the actor, in order.
  using DeltaHandler = std::function<void(const std::string&)>;
  using TurnResult = CodexTurnStateMachine::Result;

  CodexRuntimeActor(asio::any_io_executor executor, std::shared_ptr<AgentTransporting> transport,
                    double interruptConvergenceGraceSeconds, Timeouts timeouts = {});

  // Launches the process and shakes hands. Throws CodexRuntimeFailure (or the JSON
  // library's error). A second call returns at once.
  awaitable<void> start(std::string clientVersion);
  // Stops the read loop and the process; every waiting call fails with runtimeCrash.
  awaitable<void> shutdown();
  // Started and the process has not exited. Any thread.
  bool isHealthy() const { return isStarted_.load() && !hasExited_.load(); }

  awaitable<CodexAccountState> accountState();
  // Throws protocolError for a reply without an address or id, untrustedAuthURL for an
  // address that is not https on the vendor's sign-in host (no user, port 443 or none).
  awaitable<CodexLoginTicket> loginStart();
  // The sign-in's success; a completion without a loginId completes any sign-in.
  awaitable<bool> awaitLoginCompleted(std::string loginId, double timeoutSeconds);
  awaitable<void> logout();
  // Picker-visible models; throws protocolError when none remain.
  awaitable<std::vector<CodexModelInfo>> listModels();
  awaitable<CodexRateLimitSnapshot> rateLimitSnapshot();
  // Opens a read-only, never-asking thread in an empty working folder and checks that the
  // app server confirmed that isolation. Returns the thread id.
  awaitable<std::string> startThread(std::string model, std::string developerInstructions,
                                     std::optional<std::string> reasoningEffort,
                                     std::optional<std::string> serviceTier, bool ephemeral);
  awaitable<void> deleteThread(std::string threadId);
  // One turn; never throws: every failure ends in the result's outcome. Ends when the
  // turn is terminal: a terminal notification, a newer turn, the interrupt grace, the
  // process's exit or shutdown. Callers bound it with cancelActiveTurn().
  awaitable<TurnResult> runTurn(std::string threadId, std::string prompt,
                                std::optional<std::vector<uint8_t>> audioWAV, DeltaHandler onDelta);
  // Interrupts the running turn (or marks a turn that has no id yet). Never throws.
  awaitable<void> cancelActiveTurn();

  static constexpr std::size_t kMaxAudioBytes = 52428800;

 private:
  struct NotificationWaiter {
    std::string method;
    std::function<bool(const AgentJSONValue&)> predicate;
    std::shared_ptr<OnceBox<AgentJSONValue>> continuation;
    std::shared_ptr<ScheduledWork> timer;
  };
  struct TurnEvent {
    std::string method;
    AgentJSONValue params;
  };

  // Runs `body` on the queue as a task of its own.
  template <class T, class Body>
  awaitable<T> onActor(Body body);

  // On queue.
  awaitable<void> doStart(std::string clientVersion);
  awaitable<void> doShutdown();
  awaitable<AgentJSONValue> request(std::string method, std::optional<AgentJSONValue> params, double timeoutSeconds);
  awaitable<AgentJSONValue> waitForNotification(std::string method, double timeoutSeconds,
                                                std::function<bool(const AgentJSONValue&)> predicate);
  awaitable<void> readLoop();
  void handleLine(const std::string& line);
  void handleNotification(const std::string& method, const AgentJSONValue& params);
  void expireRequest(int64_t id, const std::string& method);
  void expireNotificationWaiter(const Uuid& id, const std::string& method);
  void failAll(const CodexRuntimeFailure& failure);
  void resolveTurnIfTerminal();

  awaitable<CodexAccountState> doAccountState();
  awaitable<CodexLoginTicket> doLoginStart();
  awaitable<bool> doAwaitLoginCompleted(std::string loginId, double timeoutSeconds);
  awaitable<void> doLogout();
  awaitable<CodexRateLimitSnapshot> doRateLimitSnapshot();
  awaitable<void> doDeleteThread(std::string threadId);
  awaitable<std::vector<CodexModelInfo>> doListModels();
  awaitable<std::string> doStartThread(std::string model, std::string developerInstructions,
                                       std::optional<std::string> reasoningEffort,
                                       std::optional<std::string> serviceTier, bool ephemeral);
  awaitable<TurnResult> doRunTurn(std::string threadId, std::string prompt,
                                  std::optional<std::vector<uint8_t>> audioWAV, DeltaHandler onDelta);
  awaitable<void> doCancelActiveTurn();
  bool routeTurnEvent(const std::string& method, const AgentJSONValue& params, const std::string& activeTurnID);
  void clearTurn(int64_t generation);
  awaitable<void> interruptTurn(std::string threadId, std::string turnId);
  void convergeInterruptedTurn(const std::string& turnId);

  SerialQueue queue_;
  const std::shared_ptr<AgentTransporting> transport_;
  const double interruptConvergenceGraceSeconds_;
  const Timeouts timeouts_;

  // On queue (the two flags are also read from any thread).
  int64_t nextRequestID_ = 1;
  AgentPendingRequests pendingRequests_;
  std::map<Uuid, NotificationWaiter> notificationWaiters_;
  bool readLoopCancelled_ = false;
  std::atomic<bool> hasExited_{false};
  std::atomic<bool> isStarted_{false};
  int64_t turnGeneration_ = 0;
  std::optional<CodexTurnStateMachine> turnMachine_;
  std::optional<std::string> activeTurnID_;
  std::optional<std::string> activeThreadID_;
  DeltaHandler turnDeltaHandler_;
  std::shared_ptr<OnceBox<TurnResult>> turnContinuation_;
  bool turnCancelRequested_ = false;
  std::optional<std::chrono::steady_clock::time_point> turnStartedAt_;
  std::optional<int64_t> firstDeltaMs_;
  std::vector<TurnEvent> pendingTurnEvents_;
};

template <class T, class Body>
awaitable<T> CodexRuntimeActor::onActor(Body body) {
  return runAsTask<T>(queue_.executor(), typename AgentTask<T>::Body(std::move(body)));
}

}  // namespace parlix
