// The scripted Codex app server the Codex tests run against, and their shared set-up.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CodexRuntime/CodexRuntimeActor.h"
#include "CodexRuntime/CodexRuntimeConfiguration.h"
#include "CodexRuntime/CodexRuntimeManager.h"
#include "AgentRuntimeCore/AgentProcessTransport.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/TestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/agent_tool/FakeAgentToolSupport.h"

namespace parlix::test {

using nlohmann::json;

inline json rule(const std::string& method, json actions, int times = -1) {
  json r{{"method", method}, {"actions", std::move(actions)}};
  if (times >= 0) r["times"] = times;
  return r;
}

// The notifications of a turn that streams `pieces` and completes with `final`.
inline json streamedTurn(const std::vector<std::string>& pieces, const std::string& final) {
  json actions = json::array({{{"reply", {{"turn", {{"id", "turn-${id}"}}}}}}});
  for (const auto& piece : pieces) {
    actions.push_back({{"notify", "item/agentMessage/delta"}, {"params", {{"turnId", "turn-${id}"}, {"delta", piece}}}});
  }
  actions.push_back({{"notify", "item/completed"},
                     {"params", {{"turnId", "turn-${id}"}, {"item", {{"type", "agentMessage"}, {"text", final}}}}}});
  actions.push_back({{"notify", "turn/completed"}, {"params", {{"turn", {{"id", "turn-${id}"}, {"status", "completed"}}}}}});
  return actions;
}

inline json codexModels() {
  return json::array({
      {{"id", "gpt-fast"},
       {"model", "gpt-fast"},
       {"displayName", "GPT Fast"},
       {"isDefault", true},
       {"defaultReasoningEffort", "medium"},
       {"supportedReasoningEfforts",
        json::array({{{"reasoningEffort", "low"}}, {{"reasoningEffort", "medium"}}, {{"reasoningEffort", "high"}}})},
       {"serviceTiers", json::array({{{"id", "priority"}, {"name", "Fast"}}})},
       {"inputModalities", json::array({"text", "AUDIO"})}},
      {{"id", "gpt-text-id"}, {"model", "gpt-text"}, {"inputModalities", json::array({"text"})}},
  });
}

// A healthy, signed-in app server: every request the runtime makes is answered.
inline json codexScript() {
  const json isolatedThread{{"thread", {{"id", "thr-${id}"}, {"ephemeral", "$req.params.ephemeral"}}},
                            {"approvalPolicy", "never"},
                            {"sandbox", {{"type", "readOnly"}, {"networkAccess", false}}},
                            {"instructionSources", json::array()},
                            {"reasoningEffort", "$req.params.config.model_reasoning_effort"},
                            {"serviceTier", "$req.params.serviceTier"}};
  return {{"version", {{"stdout", "codex-cli 0.150.0\n"}}},
          {"rules", json::array({
                        rule("initialize", json::array({{{"reply", {{"userAgent", "fake"}}}}})),
                        rule("account/read",
                             json::array({{{"reply", {{"account", {{"type", "chatgpt"}, {"planType", "plus"}}}}}}})),
                        rule("model/list", json::array({{{"reply", {{"data", codexModels()}}}}})),
                        rule("account/rateLimits/read",
                             json::array({{{"reply",
                                            {{"rateLimits",
                                              {{"planType", "plus"},
                                               {"primary", {{"usedPercent", 12.5}, {"windowDurationMins", 300.9},
                                                            {"resetsAt", "2030-01-01T00:00:00Z"}}},
                                               {"secondary", {{"resetsAt", 17}}}}}}}}})),
                        rule("thread/start", json::array({{{"reply", isolatedThread}}})),
                        rule("thread/delete", json::array({{{"reply", json::object()}}})),
                        rule("turn/start", streamedTurn({"Hel", "lo"}, "Hello")),
                        rule("turn/interrupt",
                             json::array({{{"reply", json::object()}},
                                          {{"notify", "turn/completed"},
                                           {"params", {{"turn", {{"id", "$req.params.turnId"}, {"status", "interrupted"}}}}}}})),
                        rule("account/logout", json::array({{{"reply", json::object()}}})),
                    })}};
}

// `script` with `first` tried before its other rules.
inline json withRule(json script, json first) {
  script["rules"].insert(script["rules"].begin(), std::move(first));
  return script;
}

// A private folder per test with the fake installed as `codex` on the search path.
class CodexFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log = LogRecorder::install();
    root = scratchFolder();
    locations.home = root / "home";
    locations.pathEntries = {root / "bin"};
  }

  std::filesystem::path installCodex(const json& script) { return tool = installFakeTool(root / "bin", "codex", script); }

  CodexRuntimeManagerOptions managerOptions() {
    CodexRuntimeManagerOptions options;
    options.searchLocations = locations;
    options.codexHome = root / "codex home";
    options.interruptConvergenceGraceSeconds = 0.3;
    return options;
  }

  // An actor started on the installed fake (as the manager would start it).
  std::shared_ptr<CodexRuntimeActor> startedActor(CodexRuntimeTimeouts timeouts = {}, double grace = 0.3) {
    auto actor = makeActor(timeouts, grace);
    await(pool, actor->start("1.2.3"));
    return actor;
  }
  std::shared_ptr<CodexRuntimeActor> makeActor(CodexRuntimeTimeouts timeouts = {}, double grace = 0.3) {
    const CodexRuntimeConfiguration configuration{tool, root / "codex home", root / "bin"};
    auto transport = std::make_shared<AgentProcessTransport>(pool.executor(), configuration.makeLaunchConfiguration());
    actors.push_back(std::make_shared<CodexRuntimeActor>(pool.executor(), transport, grace, timeouts));
    return actors.back();
  }

  void TearDown() override {
    for (auto& actor : actors) await(pool, actor->shutdown());
  }

  // The CodexRuntimeFailure `call` ends with.
  template <class T>
  CodexRuntimeFailure failureOf(awaitable<T> call) {
    try {
      await(pool, std::move(call));
    } catch (const CodexRuntimeFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "no failure";
    return CodexRuntimeFailure::cliMissing();
  }

  IoThreadPool pool{2};
  std::shared_ptr<LogRecorder> log;
  std::filesystem::path root;
  std::filesystem::path tool;
  AgentCLISearchLocations locations;
  std::vector<std::shared_ptr<CodexRuntimeActor>> actors;
};

}  // namespace parlix::test
