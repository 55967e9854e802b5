// The scripted Grok agent the Grok tests run against, and their shared set-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AgentRuntimeCore/AgentProcessTransport.h"
#include "GrokRuntime/GrokRuntimeActor.h"
#include "GrokRuntime/GrokRuntimeConfiguration.h"
#include "GrokRuntime/GrokRuntimeManager.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"
#include "tests/fakes/agent_tool/FakeAgentToolSupport.h"

namespace parlix::test {

using nlohmann::json;

inline json grokRule(const std::string& method, json actions, int times = -1) {
  json r{{"method", method}, {"actions", std::move(actions)}};
  if (times >= 0) r["times"] = times;
  return r;
}

inline json grokModelState(const json& current = "grok-4") {
  return {{"currentModelId", current},
          {"availableModels", json::array({{{"modelId", "grok-4"}, {"name", "Grok 4"}}, {{"modelId", "grok-3-mini"}}})}};
}

inline json grokInitializeReply() {
  return {{"protocolVersion", 1},
          {"authMethods", json::array({{{"id", "oidc"}, {"name", "OIDC"}},
                                       {{"id", "grok.com"}, {"name", "Grok"}, {"description", "browser"}},
                                       {{"id", "cached_token"}, {"name", "Cached"}}})},
          {"_meta", {{"grokShell", true}, {"mcpServers", json::array()}, {"defaultAuthMethodId", "cached_token"},
                     {"modelState", grokModelState()}}}};
}

// A chunk of the prompt's answer in the prompt's own session.
inline json grokChunk(const std::string& text) {
  return {{"notify", "session/update"},
          {"params", {{"sessionId", "$req.params.sessionId"},
                      {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}};
}

// A healthy, signed-in agent: every request the runtime makes is answered.
inline json grokScript() {
  return {{"version", {{"stdout", "grok 0.3.0\n"}}},
          {"jsonrpc", true},
          {"rules",
           json::array({
               grokRule("initialize", json::array({{{"reply", grokInitializeReply()}}})),
               grokRule("authenticate",
                        json::array({{{"reply", {{"_meta", {{"email", "me@example.com"}, {"subscriptionTier", "SuperGrok"}}}}}}})),
               grokRule("_x.ai/auth/info", json::array({{{"reply", {{"methodId", "cached_token"}, {"email", "me@example.com"}}}}})),
               grokRule("_x.ai/auth/get_url",
                        json::array({{{"reply", {{"auth_url", "https://accounts.x.ai/sign-in?user_code=ABCD-1234"},
                                                 {"mode", "browser"}}}}})),
               grokRule("_x.ai/auth/logout", json::array({{{"reply", json::object()}}})),
               grokRule("session/new",
                        json::array({{{"reply", {{"sessionId", "$req.params._meta.sessionId"},
                                                 {"models", grokModelState("$req.params._meta.modelId")}}}}})),
               grokRule("session/prompt",
                        json::array({grokChunk("Hel"), grokChunk("lo"), {{"reply", {{"stopReason", "end_turn"}}}}})),
           })}};
}

inline json withGrokRule(json script, json first) {
  script["rules"].insert(script["rules"].begin(), std::move(first));
  return script;
}

class GrokFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log = LogRecorder::install();
    root = scratchFolder();
    locations.home = root / "home";
    locations.pathEntries = {root / "bin"};
  }
  void TearDown() override {
    for (auto& actor : actors) await(pool, actor->shutdown());
  }

  std::filesystem::path installGrok(const json& script) { return tool = installFakeTool(root / "bin", "grok", script); }

  GrokRuntimeManagerOptions managerOptions() {
    GrokRuntimeManagerOptions options;
    options.searchLocations = locations;
    options.grokHome = root / "grok home";
    options.timeouts.forcedCancelDelay = 0.3;
    options.catalogueWaitSeconds = 0.5;
    return options;
  }

  std::shared_ptr<GrokRuntimeActor> makeActor(GrokRuntimeTimeouts timeouts = {},
                                              std::optional<std::string> effort = std::nullopt) {
    const GrokRuntimeConfiguration configuration{tool, root / "grok home", root / "bin"};
    configuration.prepareFileSystem();
    auto transport = std::make_shared<AgentProcessTransport>(pool.executor(), configuration.makeLaunchConfiguration(effort));
    actors.push_back(std::make_shared<GrokRuntimeActor>(pool.executor(), transport, timeouts));
    return actors.back();
  }
  std::shared_ptr<GrokRuntimeActor> startedActor(GrokRuntimeTimeouts timeouts = {}) {
    auto actor = makeActor(timeouts);
    await(pool, actor->start("1.2.3", std::nullopt));
    return actor;
  }

  // The GrokRuntimeFailure `call` ends with.
  template <class T>
  GrokRuntimeFailure failureOf(awaitable<T> call) {
    try {
      await(pool, std::move(call));
    } catch (const GrokRuntimeFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "no failure";
    return GrokRuntimeFailure::cliMissing();
  }

  IoThreadPool pool{2};
  std::shared_ptr<LogRecorder> log;
  std::filesystem::path root;
  std::filesystem::path tool;
  AgentCLISearchLocations locations;
  std::vector<std::shared_ptr<GrokRuntimeActor>> actors;
};

}  // namespace parlix::test
