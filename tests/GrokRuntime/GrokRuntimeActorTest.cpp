// The Grok runtime actor against a scripted agent: the isolation contract, requests and
// error mapping, what the agent may not do, the account operations, sessions and prompts.
#include "GrokRuntime/GrokRuntimeActor.h"

#include "tests/GrokRuntime/GrokTestSupport.h"

namespace parlix {
namespace {

using test::grokRule;
using test::json;

class GrokRuntimeActorTest : public test::GrokFixture {
 protected:
  std::string prompt(const std::shared_ptr<GrokRuntimeActor>& actor, const std::string& session,
                     std::vector<std::string>* chunks = nullptr) {
    auto onDelta = [chunks](const std::string& chunk) {
      if (chunks) chunks->push_back(chunk);
    };
    return test::await(pool, actor->runPrompt(session, "fix this", 20000, onDelta));
  }
  GrokRuntimeFailure promptFailure(const std::shared_ptr<GrokRuntimeActor>& actor, const std::string& session) {
    return failureOf(actor->runPrompt(session, "fix this", 20000, nullptr));
  }
  std::string session(const std::shared_ptr<GrokRuntimeActor>& actor) {
    return test::await(pool, actor->startSession("grok-4", root));
  }
};

TEST_F(GrokRuntimeActorTest, HandshakeSendsTheClientSettingsAndStoresWhatTheAgentAdvertises) {
  installGrok(test::grokScript());
  auto actor = makeActor();
  test::await(pool, actor->start("1.2.3", "be brief"));
  test::await(pool, actor->start("1.2.3", "be brief"));
  const auto received = test::fakeToolReceived(tool);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["jsonrpc"], "2.0");
  EXPECT_EQ(received[0]["id"], 1);
  EXPECT_EQ(received[0]["params"]["protocolVersion"], 1);
  EXPECT_EQ(received[0]["params"]["clientCapabilities"],
            json({{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}));
  EXPECT_EQ(received[0]["params"]["_meta"]["systemPromptOverride"], "be brief");
  EXPECT_EQ(received[0]["params"]["_meta"]["startupHints"]["nonInteractive"], true);
  const auto methods = test::await(pool, actor->availableAuthMethods());
  ASSERT_EQ(methods.size(), 3u);
  EXPECT_EQ(methods[1], (GrokAuthMethod{"grok.com", "Grok", "browser"}));
  EXPECT_EQ(test::await(pool, actor->defaultAuthMethodID()), "cached_token");
  const auto catalog = test::await(pool, actor->currentModelCatalog());
  EXPECT_EQ(catalog.currentModelID, "grok-4");
  ASSERT_EQ(catalog.models.size(), 2u);
  EXPECT_TRUE(catalog.models[0].isDefault);
  EXPECT_EQ(catalog.models[1].displayName, "grok-3-mini");
}

TEST_F(GrokRuntimeActorTest, AnInitializeAnswerThatBreaksIsolationIsRefused) {
  const auto mismatch = GrokRuntimeFailure::protocolError("initialize isolation contract mismatch");
  const struct {
    const char* name;
    std::function<void(json&)> change;
    std::optional<GrokRuntimeFailure> failure;
  } kCases[] = {
      {"fractional version", [](json& r) { r["protocolVersion"] = 1.5; }, std::nullopt},
      {"text version", [](json& r) { r["protocolVersion"] = "1"; }, mismatch},
      {"no _meta", [](json& r) { r.erase("_meta"); }, mismatch},
      {"no shell confirmation", [](json& r) { r["_meta"]["grokShell"] = false; }, mismatch},
      {"no server list", [](json& r) { r["_meta"].erase("mcpServers"); }, mismatch},
      {"a tool server", [](json& r) { r["_meta"]["mcpServers"] = json::array({{{"name", "fs"}}}); }, mismatch},
      {"API-key sign-in",
       [](json& r) { r["authMethods"].push_back({{"id", "xai.api_key"}, {"name", "Key"}}); },
       GrokRuntimeFailure::protocolError("API-key auth advertised by subscription runtime")},
      {"no methods, a nameless one", [](json& r) { r["authMethods"] = json::array({{{"id", "oidc"}}}); },
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json reply = test::grokInitializeReply();
    c.change(reply);
    installGrok(test::withGrokRule(test::grokScript(), grokRule("initialize", json::array({{{"reply", reply}}}))));
    auto actor = makeActor();
    if (c.failure) {
      EXPECT_EQ(failureOf(actor->start("1", std::nullopt)), *c.failure);
      EXPECT_TRUE(test::await(pool, actor->availableAuthMethods()).empty());
      // The actor stays started: a second start sends nothing.
      test::await(pool, actor->start("1", std::nullopt));
    } else {
      test::await(pool, actor->start("1", std::nullopt));
    }
  }
}

TEST_F(GrokRuntimeActorTest, AnswersAreMatchedByTheWholePartOfTheirNumericId) {
  installGrok(test::withGrokRule(
      test::grokScript(),
      grokRule("_x.ai/auth/info", json::array({{{"send", {{"jsonrpc", "2.0"}, {"id", "2"}, {"result", json::object()}}}},
                                               {{"send", {{"jsonrpc", "2.0"}, {"id", 9}, {"result", json::object()}}}},
                                               {{"send", {{"jsonrpc", "2.0"}, {"id", 2.7}, {"result", {{"methodId", "oidc"}}}}}}}))));
  auto actor = startedActor();
  EXPECT_EQ(test::await(pool, actor->authInfo()).methodID, "oidc");
}

TEST_F(GrokRuntimeActorTest, ErrorAnswersAreMapped) {
  const struct {
    json error;
    GrokRuntimeFailure failure;
  } kCases[] = {
      {{{"message", "Unauthorized"}}, GrokRuntimeFailure::authFailed()},
      {{{"message", "x"}, {"data", {{"httpStatusCode", 401}}}}, GrokRuntimeFailure::authFailed()},
      {{{"message", "Session expired"}}, GrokRuntimeFailure::authFailed()},
      {{{"message", "Model not found"}}, GrokRuntimeFailure::modelUnavailable()},
      {{{"message", "x"}, {"data", {{"httpStatusCode", 429}}}}, GrokRuntimeFailure::rateLimited()},
      {{{"message", "monthly quota used"}}, GrokRuntimeFailure::rateLimited()},
      {{{"message", "boom"}, {"data", "details"}}, GrokRuntimeFailure::protocolError("boom: details")},
      {json::object(), GrokRuntimeFailure::protocolError("rpc error")},
      {"a text error", GrokRuntimeFailure::protocolError("rpc error")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error.dump());
    installGrok(test::withGrokRule(test::grokScript(), grokRule("_x.ai/auth/logout", json::array({{{"error", c.error}}}))));
    EXPECT_EQ(failureOf(startedActor()->logout()), c.failure);
  }
}

TEST_F(GrokRuntimeActorTest, WhatTheAgentMayNotDoIsLoggedAndRefused) {
  installGrok(test::withGrokRule(
      test::grokScript(),
      grokRule("_x.ai/auth/logout",
               json::array({{{"send", {{"jsonrpc", "2.0"}, {"id", "req-1"}, {"method", "fs/read_text_file"}}}},
                            {{"notify", "mcp/tools/changed"}},
                            {{"raw", "not json\n"}},
                            {{"raw", "[1,2]\n"}},
                            {{"raw", "{}\n"}},
                            {{"notify", "_x.ai/models/update"}},
                            {{"reply", json::object()}}}))));
  auto actor = startedActor();
  test::await(pool, actor->logout());
  EXPECT_EQ(log->count("ACP protocol violation: unexpected agent request: fs/read_text_file"), 1u);
  EXPECT_EQ(log->count("ACP protocol violation: unexpected MCP notification: mcp/tools/changed"), 1u);
  EXPECT_EQ(log->count("ACP protocol violation: malformed protocol line"), 2u);
  EXPECT_TRUE(test::eventually([&] {
    for (const auto& message : test::fakeToolReceived(tool)) {
      if (message.value("id", json()) == "req-1") {
        return message["error"] == json({{"code", -32601}, {"message", "Parlix text enhancement does not expose client tools"}});
      }
    }
    return false;
  }));
  // An update without a model state leaves an empty catalogue.
  EXPECT_EQ(test::await(pool, actor->currentModelCatalog()), GrokModelCatalog::empty());
}

TEST_F(GrokRuntimeActorTest, SignInMethodsAndAccounts) {
  installGrok(test::grokScript());
  auto actor = startedActor();
  EXPECT_EQ(failureOf(actor->authenticate("OIDC", true, 5)), GrokRuntimeFailure::authFailed());
  EXPECT_EQ(failureOf(actor->authenticate("xai.api_key", true, 5)), GrokRuntimeFailure::authFailed());
  const auto account = test::await(pool, actor->authenticate("oidc", true, 5));
  EXPECT_EQ(account, (GrokAccountState{"oidc", "me@example.com", "SuperGrok", std::nullopt}));
  const auto sent = test::fakeToolReceived(tool, "authenticate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"], json({{"methodId", "oidc"}, {"_meta", {{"headless", false}, {"useOAuth", true}}}}));

  installGrok(test::withGrokRule(test::grokScript(),
                                 grokRule("_x.ai/auth/info", json::array({{{"reply", {{"methodId", "xai.api_key"}}}}}))));
  EXPECT_EQ(failureOf(startedActor()->authInfo()), GrokRuntimeFailure::authFailed());
}

TEST_F(GrokRuntimeActorTest, SignInAddressesAreVetted) {
  const struct {
    json reply;
    std::optional<GrokRuntimeFailure> failure;
    std::optional<std::string> code;
  } kCases[] = {
      {{{"auth_url", "https://accounts.x.ai:443/a?user_code=%20XY-12%20"}, {"mode", "DEVICE"}}, std::nullopt, "XY-12"},
      {{{"auth_url", "https://grok.com/sign-in"}}, std::nullopt, std::nullopt},
      {{{"auth_url", "http://accounts.x.ai/a"}}, GrokRuntimeFailure::untrustedAuthURL(), std::nullopt},
      {{{"auth_url", "https://accounts.x.ai:8443/a"}}, GrokRuntimeFailure::untrustedAuthURL(), std::nullopt},
      {{{"auth_url", "https://me@accounts.x.ai/a"}}, GrokRuntimeFailure::untrustedAuthURL(), std::nullopt},
      {{{"auth_url", "https://notx.ai/a"}}, GrokRuntimeFailure::untrustedAuthURL(), std::nullopt},
      {{{"auth_url", "https://x.ai.example.com/a"}}, GrokRuntimeFailure::untrustedAuthURL(), std::nullopt},
      {{{"auth_url", "https://x.ai/a?user_code=" + std::string(65, 'A')}, {"mode", "device"}},
       GrokRuntimeFailure::protocolError("device auth URL missing user_code"), std::nullopt},
      {{{"auth_url", "https://x.ai/a?user_code=%20"}, {"mode", "device"}},
       GrokRuntimeFailure::protocolError("device auth URL missing user_code"), std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply.dump());
    installGrok(test::withGrokRule(test::grokScript(), grokRule("_x.ai/auth/get_url", json::array({{{"reply", c.reply}}}))));
    auto actor = startedActor();
    if (c.failure) {
      EXPECT_EQ(failureOf(actor->loginURL()), *c.failure);
    } else {
      const auto ticket = test::await(pool, actor->loginURL());
      ASSERT_TRUE(ticket);
      EXPECT_EQ(ticket->deviceCode, c.code);
    }
  }
  installGrok(test::withGrokRule(test::grokScript(),
                                 grokRule("_x.ai/auth/get_url", json::array({{{"reply", {{"auth_url", 7}}}}}))));
  EXPECT_EQ(test::await(pool, startedActor()->loginURL()), std::nullopt);
}

TEST_F(GrokRuntimeActorTest, SessionsAreOpenedForTheRequestedModel) {
  installGrok(test::grokScript());
  auto actor = startedActor();
  const auto id = session(actor);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id, test::fakeToolReceived(tool, "session/new").at(0)["params"]["_meta"]["sessionId"]);
  const auto params = test::fakeToolReceived(tool, "session/new").at(0)["params"];
  EXPECT_EQ(params["mcpServers"], json::array());
  EXPECT_EQ(params["_meta"]["yoloMode"], false);

  // The answer's model state says another model is current.
  installGrok(test::withGrokRule(
      test::grokScript(),
      grokRule("session/new", json::array({{{"reply", {{"sessionId", "$req.params._meta.sessionId"},
                                                       {"models", test::grokModelState("grok-3-mini")}}}}}))));
  EXPECT_EQ(failureOf(startedActor()->startSession("grok-4", root)), GrokRuntimeFailure::modelUnavailable());
  // Without models in the answer the catalogue from the handshake decides.
  installGrok(test::withGrokRule(test::grokScript(),
                                 grokRule("session/new", json::array({{{"reply", {{"sessionId", "$req.params._meta.sessionId"}}}}}))));
  EXPECT_NO_THROW(session(startedActor()));
  installGrok(test::withGrokRule(test::grokScript(),
                                 grokRule("session/new", json::array({{{"reply", {{"sessionId", "other"}}}}}))));
  EXPECT_EQ(failureOf(startedActor()->startSession("grok-4", root)),
            GrokRuntimeFailure::protocolError("session/new returned unexpected sessionId"));
}

TEST_F(GrokRuntimeActorTest, APromptReturnsTheStreamedText) {
  installGrok(test::withGrokRule(
      test::grokScript(),
      grokRule("session/prompt",
               json::array({{{"notify", "session/update"},
                             {"params", {{"sessionId", "other"},
                                         {"update", {{"sessionUpdate", "agent_message_chunk"},
                                                     {"content", {{"type", "text"}, {"text", "stray"}}}}}}}},
                            test::grokChunk(""),
                            test::grokChunk("A"),
                            test::grokChunk("B"),
                            {{"reply", {{"stopReason", "end_turn"}}}}}),
               1)));
  auto actor = startedActor();
  const auto id = session(actor);
  std::vector<std::string> chunks;
  EXPECT_EQ(prompt(actor, id, &chunks), "AB");
  EXPECT_EQ(chunks, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(test::fakeToolReceived(tool, "session/prompt").at(0)["params"]["prompt"],
            json::array({{{"type", "text"}, {"text", "fix this"}}}));
  EXPECT_EQ(prompt(actor, id), "Hello");  // the actor is ready for the next prompt
}

TEST_F(GrokRuntimeActorTest, PromptEndingsThatAreNotAnAnswer) {
  const struct {
    const char* name;
    json actions;
    GrokRuntimeFailure failure;
  } kCases[] = {
      {"no text", json::array({{{"reply", {{"stopReason", "end_turn"}}}}}),
       GrokRuntimeFailure::protocolError("authoritative_final_missing")},
      {"no stop reason", json::array({test::grokChunk("x"), {{"reply", json::object()}}}),
       GrokRuntimeFailure::protocolError("unexpected stopReason=missing")},
      {"refused", json::array({test::grokChunk("x"), {{"reply", {{"stopReason", "refusal"}}}}}),
       GrokRuntimeFailure::protocolError("unexpected stopReason=refusal")},
      {"a tool update",
       json::array({{{"notify", "session/update"},
                     {"params", {{"sessionId", "$req.params.sessionId"}, {"update", {{"sessionUpdate", "Tool_call"}}}}}},
                    {{"reply", {{"stopReason", "cancelled"}}}}}),
       GrokRuntimeFailure::protocolError("unexpected tool update: Tool_call")},
      {"an agent request",
       json::array({{{"send", {{"jsonrpc", "2.0"}, {"id", 77}, {"method", "fs/read_text_file"}}}},
                    {{"reply", {{"stopReason", "cancelled"}}}}}),
       GrokRuntimeFailure::protocolError("unexpected agent request: fs/read_text_file")},
      {"the process exits", json::array({{{"exit", 1}}}), GrokRuntimeFailure::runtimeCrash()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    installGrok(test::withGrokRule(test::grokScript(), grokRule("session/prompt", c.actions)));
    auto actor = startedActor();
    EXPECT_EQ(promptFailure(actor, session(actor)), c.failure);
  }
  // Each violation cancelled its prompt, once.
  EXPECT_EQ(test::fakeToolReceived(tool, "session/cancel").size(), 2u);
}

// Starts a prompt and cancels it twice once the agent has taken it in.
awaitable<std::string> promptCancelledTwice(asio::any_io_executor executor, std::shared_ptr<GrokRuntimeActor> actor,
                                            std::string session) {
  auto body = [actor, session](const TaskToken&) { return actor->runPrompt(session, "p", 20000, nullptr); };
  auto running = AgentTask<std::string>::spawn(executor, std::move(body));
  asio::steady_timer timer(executor, std::chrono::milliseconds(100));
  co_await timer.async_wait(use_awaitable);
  co_await actor->cancelActivePrompt();
  co_await actor->cancelActivePrompt();
  co_return co_await running->value();
}

TEST_F(GrokRuntimeActorTest, CancellingAPrompt) {
  {
    SCOPED_TRACE("the agent answers the cancel");
    installGrok(test::withGrokRule(
        test::withGrokRule(test::grokScript(),
                           grokRule("session/cancel",
                                    json::array({{{"send", {{"jsonrpc", "2.0"}, {"id", "$last:session/prompt"},
                                                            {"result", {{"stopReason", "cancelled"}}}}}}}))),
        grokRule("session/prompt", json::array({test::grokChunk("par")}))));
    auto actor = startedActor({30, 15, 0.3});
    const auto id = session(actor);
    try {
      test::await(pool, promptCancelledTwice(pool.executor(), actor, id));
      ADD_FAILURE() << "the prompt returned";
    } catch (const GrokRuntimeFailure& failure) {
      EXPECT_EQ(failure, GrokRuntimeFailure::interrupted());
    }
    const auto cancels = test::fakeToolReceived(tool, "session/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["params"], json({{"sessionId", id}, {"_meta", {{"cancelTrigger", "parlix"}}}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(actor->isHealthy());  // the forced stop was disarmed
  }
  {
    SCOPED_TRACE("the agent ignores it");
    installGrok(test::withGrokRule(test::grokScript(), grokRule("session/prompt", json::array({test::grokChunk("par")}))));
    auto actor = startedActor({30, 15, 0.3});
    const auto id = session(actor);
    EXPECT_THROW(test::await(pool, promptCancelledTwice(pool.executor(), actor, id)), GrokRuntimeFailure);
    EXPECT_FALSE(actor->isHealthy());
    EXPECT_EQ(failureOf(actor->authInfo()), GrokRuntimeFailure::runtimeCrash());
  }
}

awaitable<std::string> overlappingPrompts(asio::any_io_executor executor, std::shared_ptr<GrokRuntimeActor> actor,
                                          std::string session) {
  auto body = [actor, session](const TaskToken&) { return actor->runPrompt(session, "p", 20000, nullptr); };
  auto first = AgentTask<std::string>::spawn(executor, std::move(body));
  asio::steady_timer timer(executor, std::chrono::milliseconds(100));
  co_await timer.async_wait(use_awaitable);
  std::string second;
  try {
    co_await actor->runPrompt(session, "q", 20000, nullptr);
  } catch (const GrokRuntimeFailure& failure) {
    second = failure.what();
  }
  co_return (co_await first->value()) + "|" + second;
}

TEST_F(GrokRuntimeActorTest, OnePromptAtATime) {
  installGrok(test::withGrokRule(
      test::grokScript(),
      grokRule("session/prompt", json::array({test::grokChunk("one"), {{"sleepMs", 300}}, {{"reply", {{"stopReason", "end_turn"}}}}}))));
  auto actor = startedActor();
  EXPECT_EQ(test::await(pool, overlappingPrompts(pool.executor(), actor, session(actor))),
            "one|Grok 协议错误：another prompt is already active");
}

}  // namespace
}  // namespace parlix
