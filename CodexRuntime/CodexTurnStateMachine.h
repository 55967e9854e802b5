// CodexTurnStateMachine: decides from one turn's notifications and local events what text
// was produced and how the turn ended. No clock, no logging, no input or output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "AgentRuntimeCore/AgentJSONValue.h"
#include "CodexRuntime/CodexRuntimeFailure.h"
#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// A value owned by the runtime actor, one per turn; touched only on the actor. Once a
// terminal event is taken the machine is closed ("sticky") and every change is ignored.
class CodexTurnStateMachine {
 public:
  enum class Outcome {
    completed, interrupted, cancelledLocal, authFailed, rateLimited, modelUnavailable, protocolError,
    runtimeCrash, turnFailed,
  };
  static constexpr EnumTable<Outcome, 9> kOutcomeTable{{{
      {Outcome::completed, "completed"},
      {Outcome::interrupted, "interrupted"},
      {Outcome::cancelledLocal, "cancelled_local"},
      {Outcome::authFailed, "auth_failed"},
      {Outcome::rateLimited, "rate_limited"},
      {Outcome::modelUnavailable, "model_unavailable"},
      {Outcome::protocolError, "protocol_error"},
      {Outcome::runtimeCrash, "runtime_crash"},
      {Outcome::turnFailed, "turn_failed"},
  }}};

  struct Result {
    Outcome outcome = Outcome::protocolError;
    std::optional<std::string> reason;
    std::string draft;
    std::optional<std::string> final;
    std::optional<std::string> turnStatus;
    // Completed with a final text (the empty text counts).
    bool authoritativeFinalAccepted() const { return outcome == Outcome::completed && final.has_value(); }
    bool operator==(const Result&) const = default;
  };

  // The newly streamed piece of text, for "item/agentMessage/delta" only.
  std::optional<std::string> consumeNotification(std::string_view method, const AgentJSONValue& params);
  void consumeRPCError(std::string_view message);
  void consumeCancelBeforeStart();
  void consumeChildExited();
  void consumeInterruptSent();
  void consumeInterruptConvergenceTimeout();

  bool isTerminal() const { return outcome_.has_value() || sticky_; }
  const std::string& draft() const { return draft_; }
  // Without an outcome: protocolError with the reason "turn_completed_missing".
  Result result() const;

  // The failure a caller sees for a result; nothing for `completed`.
  static std::optional<CodexRuntimeFailure> failure(const Result& result);
  // "思考深度参数不受当前模型支持" when an error message says the reasoning effort was refused.
  static std::optional<std::string> reasoningEffortRejectionNote(const std::string* message);

 private:
  void classify(const std::string* errorInfo, std::optional<int64_t> status);

  std::string draft_;
  std::optional<std::string> final_;
  bool interrupted_ = false;
  std::optional<Outcome> outcome_;
  std::optional<std::string> reason_;
  std::optional<std::string> turnStatus_;
  bool sticky_ = false;
};

}  // namespace parlix
