// CodexTurnStateMachine: turn notifications, local events and their outcomes.
#include "CodexRuntime/CodexTurnStateMachine.h"

#include "Shared/Text/UnicodeText.h"

namespace parlix {

std::optional<std::string> CodexTurnStateMachine::consumeNotification(std::string_view method,
                                                                      const AgentJSONValue& params) {
  if (sticky_) return std::nullopt;
  if (method == "item/agentMessage/delta") {
    if (interrupted_) return std::nullopt;
    const auto* delta = params.stringAt("delta");
    if (!delta || delta->empty()) return std::nullopt;
    draft_ += *delta;
    return *delta;
  }
  if (method == "item/completed") {
    if (interrupted_) return std::nullopt;
    const auto* item = params.find("item");
    if (item) {
      const auto* type = item->stringAt("type");
      if (type && *type == "agentMessage") {
        const auto* text = item->stringAt("text");
        final_ = text ? *text : std::string();
      }
    }
    return std::nullopt;
  }
  if (method == "turn/completed") {
    const auto* turn = params.find("turn");
    const auto* status = turn ? turn->stringAt("status") : nullptr;
    turnStatus_ = status ? std::optional<std::string>(*status) : std::nullopt;
    if (interrupted_ || (status && *status == "interrupted")) {
      outcome_ = Outcome::interrupted;
    } else if (status && *status == "completed") {
      if (final_) {
        outcome_ = Outcome::completed;
      } else {
        outcome_ = Outcome::protocolError;
        reason_ = "authoritative_final_missing";
      }
    } else {
      const auto* error = turn ? turn->find("error") : nullptr;
      const auto* errorInfo = error ? error->stringAt("codexErrorInfo") : nullptr;
      const auto errorStatus = error ? error->firstHTTPStatusCode() : std::nullopt;
      if (auto note = reasoningEffortRejectionNote(error ? error->stringAt("message") : nullptr)) reason_ = note;
      classify(errorInfo, errorStatus);
    }
    sticky_ = true;
    return std::nullopt;
  }
  if (method == "error") {
    const auto* error = params.find("error");
    const auto* errorInfo = error ? error->stringAt("codexErrorInfo") : nullptr;
    const auto status = params.firstHTTPStatusCode();
    if (auto note = reasoningEffortRejectionNote(error ? error->stringAt("message") : nullptr)) reason_ = note;
    if (params.boolAt("willRetry") == true) return std::nullopt;
    classify(errorInfo, status);
    sticky_ = true;
  }
  return std::nullopt;
}

void CodexTurnStateMachine::classify(const std::string* errorInfo, std::optional<int64_t> status) {
  if (errorInfo) {
    if (*errorInfo == "unauthorized" || status == 401) {
      outcome_ = Outcome::authFailed;
    } else if (*errorInfo == "usageLimitExceeded" || status == 429) {
      outcome_ = Outcome::rateLimited;
    } else {
      outcome_ = Outcome::turnFailed;
    }
    return;
  }
  if (status == 401) {
    outcome_ = Outcome::authFailed;
  } else if (status == 429) {
    outcome_ = Outcome::rateLimited;
  } else {
    outcome_ = Outcome::turnFailed;
  }
}

std::optional<std::string> CodexTurnStateMachine::reasoningEffortRejectionNote(const std::string* message) {
  static const std::string kNote = "思考深度参数不受当前模型支持";
  if (!message) return std::nullopt;
  const std::string head(UnicodeText::prefix(*message, 4096));
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(head);
  if (trimmed.empty()) return std::nullopt;
  try {
    const auto json = AgentJSONValue::parse(trimmed);
    const auto* object = json.objectValue();
    const auto* error = json.objectAt("error");
    if (object && !object->empty() && error && !error->objectValue()->empty()) {
      const auto* param = error->stringAt("param");
      if (param && *param == "reasoning.effort") return kNote;
    }
  } catch (const AgentJSONDecodingError&) {
  }
  const std::string lower = UnicodeText::lowercased(trimmed);
  if (lower.find("reasoning.effort") != std::string::npos && lower.find("unsupported") != std::string::npos) {
    return kNote;
  }
  return std::nullopt;
}

void CodexTurnStateMachine::consumeRPCError(std::string_view message) {
  if (sticky_) return;
  outcome_ = UnicodeText::lowercased(message).find("model") != std::string::npos ? Outcome::modelUnavailable
                                                                                  : Outcome::protocolError;
  sticky_ = true;
}

void CodexTurnStateMachine::consumeCancelBeforeStart() {
  if (sticky_) return;
  outcome_ = Outcome::cancelledLocal;
  reason_ = "turn_id_unavailable";
  sticky_ = true;
}

void CodexTurnStateMachine::consumeChildExited() {
  if (sticky_) return;
  outcome_ = Outcome::runtimeCrash;
  sticky_ = true;
}

void CodexTurnStateMachine::consumeInterruptSent() {
  if (sticky_) return;
  interrupted_ = true;
}

void CodexTurnStateMachine::consumeInterruptConvergenceTimeout() {
  if (sticky_) return;
  interrupted_ = true;
  outcome_ = Outcome::interrupted;
  reason_ = "interrupt_convergence_timeout";
  sticky_ = true;
}

CodexTurnStateMachine::Result CodexTurnStateMachine::result() const {
  Result result;
  if (outcome_) {
    result.outcome = *outcome_;
    result.reason = reason_;
  } else {
    result.outcome = Outcome::protocolError;
    result.reason = "turn_completed_missing";
  }
  result.draft = draft_;
  result.final = final_;
  result.turnStatus = turnStatus_;
  return result;
}

std::optional<CodexRuntimeFailure> CodexTurnStateMachine::failure(const Result& result) {
  switch (result.outcome) {
    case Outcome::completed: return std::nullopt;
    case Outcome::interrupted: return CodexRuntimeFailure::interrupted();
    case Outcome::cancelledLocal: return CodexRuntimeFailure::cancelledLocal();
    case Outcome::authFailed: return CodexRuntimeFailure::authFailed();
    case Outcome::rateLimited: return CodexRuntimeFailure::rateLimited();
    case Outcome::modelUnavailable: return CodexRuntimeFailure::modelUnavailable();
    case Outcome::protocolError: return CodexRuntimeFailure::protocolError(result.reason.value_or("unknown"));
    case Outcome::runtimeCrash: return CodexRuntimeFailure::runtimeCrash();
    case Outcome::turnFailed: return CodexRuntimeFailure::turnFailed(result.reason);
  }
  return std::nullopt;
}

}  // namespace parlix
