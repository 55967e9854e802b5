// The turn state machine: notifications and local events in, draft, final and outcome out.
#include "CodexRuntime/CodexTurnStateMachine.h"

#include <functional>

#include <gtest/gtest.h>

namespace parlix {
namespace {

using Machine = CodexTurnStateMachine;
using Outcome = Machine::Outcome;

void notify(Machine& machine, const char* method, const char* params) {
  machine.consumeNotification(method, AgentJSONValue::parse(params));
}

const char* const kDelta = "item/agentMessage/delta";
const char* const kItem = "item/completed";
const char* const kTurn = "turn/completed";

TEST(CodexTurnStateMachineTest, DeltasGrowTheDraftAndTheCompletedItemIsTheFinal) {
  Machine machine;
  EXPECT_EQ(machine.consumeNotification(kDelta, AgentJSONValue::parse(R"({"delta":"He"})")), "He");
  EXPECT_EQ(machine.consumeNotification(kDelta, AgentJSONValue::parse(R"({"delta":"llo"})")), "llo");
  EXPECT_EQ(machine.consumeNotification(kDelta, AgentJSONValue::parse(R"({"delta":""})")), std::nullopt);
  EXPECT_EQ(machine.draft(), "Hello");
  EXPECT_FALSE(machine.isTerminal());
  EXPECT_EQ(machine.result(), (Machine::Result{Outcome::protocolError, "turn_completed_missing", "Hello",
                                               std::nullopt, std::nullopt}));
  notify(machine, kItem, R"({"item":{"type":"agentMessage","text":"first"}})");
  notify(machine, kItem, R"({"item":{"type":"reasoning","text":"no"}})");
  notify(machine, kItem, R"({"item":{"type":"agentMessage","text":"Hello!"}})");
  notify(machine, kTurn, R"({"turn":{"status":"completed"}})");
  const auto result = machine.result();
  EXPECT_EQ(result.outcome, Outcome::completed);
  EXPECT_EQ(result.final, "Hello!");
  EXPECT_EQ(result.turnStatus, "completed");
  EXPECT_TRUE(result.authoritativeFinalAccepted());
  EXPECT_EQ(Machine::failure(result), std::nullopt);
}

TEST(CodexTurnStateMachineTest, OutcomesOfEventSequences) {
  const struct {
    const char* name;
    std::function<void(Machine&)> events;
    Outcome outcome;
    std::optional<std::string> reason;
    std::optional<std::string> final;
  } kCases[] = {
      {"agent message without text",
       [](Machine& m) {
         notify(m, kItem, R"({"item":{"type":"agentMessage"}})");
         notify(m, kTurn, R"({"turn":{"status":"completed"}})");
       },
       Outcome::completed, std::nullopt, ""},
      {"completed before any item",
       [](Machine& m) { notify(m, kTurn, R"({"turn":{"status":"completed"}})"); },
       Outcome::protocolError, "authoritative_final_missing", std::nullopt},
      {"interrupt ignores later text and completion",
       [](Machine& m) {
         m.consumeInterruptSent();
         notify(m, kDelta, R"({"delta":"x"})");
         notify(m, kItem, R"({"item":{"type":"agentMessage","text":"late"}})");
         notify(m, kTurn, R"({"turn":{"status":"completed"}})");
       },
       Outcome::interrupted, std::nullopt, std::nullopt},
      {"error after an interrupt is still classified",
       [](Machine& m) {
         m.consumeInterruptSent();
         notify(m, "error", R"({"error":{"codexErrorInfo":"usageLimitExceeded"}})");
       },
       Outcome::rateLimited, std::nullopt, std::nullopt},
      {"status 401 anywhere in the params",
       [](Machine& m) { notify(m, "error", R"({"error":{"message":"no"},"extra":{"httpStatusCode":401}})"); },
       Outcome::authFailed, std::nullopt, std::nullopt},
      {"unauthorized wins over 429",
       [](Machine& m) {
         notify(m, "error", R"({"error":{"codexErrorInfo":"unauthorized","httpStatusCode":429}})");
       },
       Outcome::authFailed, std::nullopt, std::nullopt},
      {"other error info with 429",
       [](Machine& m) { notify(m, "error", R"({"error":{"codexErrorInfo":"other","httpStatusCode":429}})"); },
       Outcome::rateLimited, std::nullopt, std::nullopt},
      {"failed turn without error object",
       [](Machine& m) { notify(m, kTurn, R"({"turn":{"status":"failed"}})"); },
       Outcome::turnFailed, std::nullopt, std::nullopt},
      {"retrying effort error keeps its note on a later success",
       [](Machine& m) {
         notify(m, "error",
                R"({"willRetry":true,"error":{"message":"Unsupported value for reasoning.effort"}})");
         notify(m, kItem, R"({"item":{"type":"agentMessage","text":"ok"}})");
         notify(m, kTurn, R"({"turn":{"status":"completed"}})");
       },
       Outcome::completed, "思考深度参数不受当前模型支持", "ok"},
      {"JSON effort error in a failed turn",
       [](Machine& m) {
         notify(m, kTurn,
                R"({"turn":{"status":"failed","error":{"message":"{\"error\":{\"param\":\"reasoning.effort\",\"x\":1}}"}}})");
       },
       Outcome::turnFailed, "思考深度参数不受当前模型支持", std::nullopt},
      {"effort mentioned without unsupported",
       [](Machine& m) { notify(m, "error", R"({"error":{"message":"reasoning.effort is fine"}})"); },
       Outcome::turnFailed, std::nullopt, std::nullopt},
      {"request error naming a model",
       [](Machine& m) { m.consumeRPCError("The MODEL is gone"); },
       Outcome::modelUnavailable, std::nullopt, std::nullopt},
      {"cancel before start", [](Machine& m) { m.consumeCancelBeforeStart(); }, Outcome::cancelledLocal,
       "turn_id_unavailable", std::nullopt},
      {"grace ran out", [](Machine& m) { m.consumeInterruptConvergenceTimeout(); }, Outcome::interrupted,
       "interrupt_convergence_timeout", std::nullopt},
      {"closed machines ignore everything",
       [](Machine& m) {
         m.consumeChildExited();
         notify(m, kTurn, R"({"turn":{"status":"completed"}})");
         m.consumeRPCError("model");
       },
       Outcome::runtimeCrash, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    c.events(machine);
    const auto result = machine.result();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.final, c.final);
  }
}

TEST(CodexTurnStateMachineTest, FailuresOfResults) {
  EXPECT_EQ(Machine::failure({Outcome::protocolError, std::nullopt, "", std::nullopt, std::nullopt}),
            CodexRuntimeFailure::protocolError("unknown"));
  EXPECT_EQ(Machine::failure({Outcome::turnFailed, std::nullopt, "", std::nullopt, std::nullopt}),
            CodexRuntimeFailure::turnFailed(std::nullopt));
  EXPECT_EQ(Machine::failure({Outcome::cancelledLocal, "turn_id_unavailable", "", std::nullopt, std::nullopt}),
            CodexRuntimeFailure::cancelledLocal());
  EXPECT_EQ(Machine::failure({Outcome::completed, std::nullopt, "", "", std::nullopt}), std::nullopt);
}

}  // namespace
}  // namespace parlix
