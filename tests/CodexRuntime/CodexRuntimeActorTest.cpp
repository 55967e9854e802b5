// The Codex runtime actor against a scripted app server: handshake, replies and their
// errors, the wire operations, and turns with streaming, cancellation and exits.
#include "CodexRuntime/CodexRuntimeActor.h"

#include "tests/CodexRuntime/CodexTestSupport.h"

namespace parlix {
namespace {

using test::json;
using test::rule;
using Outcome = CodexTurnStateMachine::Outcome;

class CodexRuntimeActorTest : public test::CodexFixture {
 protected:
  CodexRuntimeActor::TurnResult turn(const std::shared_ptr<CodexRuntimeActor>& actor,
                                     std::vector<std::string>* pieces = nullptr,
                                     std::optional<std::vector<uint8_t>> audio = std::nullopt) {
    auto onDelta = [pieces](const std::string& piece) {
      if (pieces) pieces->push_back(piece);
    };
    return test::await(pool, actor->runTurn("thr-1", "fix this", std::move(audio), onDelta));
  }
};

TEST_F(CodexRuntimeActorTest, HandshakeIsInitializeThenInitializedOnce) {
  installCodex(test::codexScript());
  auto actor = makeActor();
  EXPECT_FALSE(actor->isHealthy());
  test::await(pool, actor->start("1.2.3"));
  test::await(pool, actor->start("1.2.3"));
  EXPECT_TRUE(actor->isHealthy());
  test::await(pool, actor->accountState());
  const auto received = test::fakeToolReceived(tool);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], json({{"id", 1},
                               {"method", "initialize"},
                               {"params", {{"clientInfo", {{"name", "parlix"}, {"title", "Parlix"}, {"version", "1.2.3"}}}}}}));
  EXPECT_EQ(received[1], json({{"method", "initialized"}}));
  EXPECT_EQ(received[2]["id"], 2);
  EXPECT_EQ(received[2]["params"], json({{"refreshToken", false}}));
}

TEST_F(CodexRuntimeActorTest, ErrorRepliesBecomeFailures) {
  const struct {
    json error;
    CodexRuntimeFailure expected;
  } kCases[] = {
      {{{"message", "The MODEL gpt-x does not exist"}}, CodexRuntimeFailure::modelUnavailable()},
      {{{"message", "bad request"}, {"code", -32600}}, CodexRuntimeFailure::protocolError("bad request")},
      {{{"code", 1}}, CodexRuntimeFailure::protocolError("rpc error")},
      {{{"message", 5}}, CodexRuntimeFailure::protocolError("rpc error")},
  };
  for (const auto& c : kCases) {
    installCodex(test::withRule(test::codexScript(),
                                rule("account/read", json::array({{{"error", c.error}}, {{"reply", json::object()}}}))));
    auto actor = startedActor();
    EXPECT_EQ(failureOf(actor->accountState()), c.expected);
  }
}

TEST_F(CodexRuntimeActorTest, UndecodableAndLateRepliesAreDropped) {
  // A text id does not decode, so the request runs into its time-out; the reply that comes
  // after it finds no caller and leaves the next request alone.
  installCodex(test::withRule(test::codexScript(),
                              rule("account/read",
                                   json::array({{{"send", {{"id", "2"}, {"result", json::object()}}}},
                                                {{"sleepMs", 300}},
                                                {{"reply", {{"account", {{"type", "late"}}}}}},
                                                {{"mark", "late reply sent"}}}),
                                   1)));
  auto actor = startedActor({0.2, 0.2});
  EXPECT_EQ(failureOf(actor->accountState()), CodexRuntimeFailure::timeout("account/read"));
  EXPECT_EQ(log->count("忽略无法解析的协议行 (22 chars)"), 1u);
  ASSERT_TRUE(test::eventually([&] { return !test::fakeToolEvents(tool, "mark").empty(); }));
  EXPECT_EQ(test::await(pool, actor->accountState()).accountType, "chatgpt");
}

TEST_F(CodexRuntimeActorTest, AccountModelsAndRateLimitsAreReadFromTheReplies) {
  installCodex(test::codexScript());
  auto actor = startedActor();
  EXPECT_EQ(test::await(pool, actor->accountState()), (CodexAccountState{"chatgpt", "plus"}));
  const auto models = test::await(pool, actor->listModels());
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].supportedReasoningEfforts, (std::vector<std::string>{"low", "medium", "high"}));
  EXPECT_TRUE(models[0].supportsAudioInput());
  EXPECT_EQ(models[1].displayName, "gpt-text");
  EXPECT_FALSE(models[1].isDefault);
  const auto limits = test::await(pool, actor->rateLimitSnapshot());
  EXPECT_EQ(limits.planType, "plus");
  EXPECT_EQ(limits.primary, (CodexRateLimitWindow{12.5, 300, "2030-01-01T00:00:00Z"}));
  EXPECT_EQ(limits.secondary, (CodexRateLimitWindow{std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(CodexRuntimeActorTest, ModelListKeepsOnlyVisibleWellFormedEntries) {
  const json entries = json::array({
      {{"id", "hidden"}, {"model", "hidden"}, {"hidden", true}},
      {{"id", 7}, {"model", "numeric-id"}},
      {{"id", "m"}, {"model", "m"}, {"inputModalities", "audio"}, {"input_modalities", json::array({"audio"})}},
  });
  installCodex(test::withRule(test::codexScript(), rule("model/list", json::array({{{"reply", {{"data", entries}}}}}), 1)));
  auto actor = startedActor();
  const auto models = test::await(pool, actor->listModels());
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].id, "m");
  EXPECT_TRUE(models[0].inputModalities.empty());  // a present non-array wins over the other spelling

  installCodex(test::withRule(test::codexScript(),
                              rule("model/list", json::array({{{"reply", {{"data", json::array({entries[0]})}}}}}))));
  EXPECT_EQ(failureOf(startedActor()->listModels()),
            CodexRuntimeFailure::protocolError("model/list returned no picker-visible models"));
}

TEST_F(CodexRuntimeActorTest, SignInAddressesAreVetted) {
  const struct {
    const char* url;
    bool trusted;
  } kCases[] = {
      {"https://auth.openai.com/oauth/authorize?x=1", true},
      {"https://auth.openai.com:443/oauth", true},
      {"http://auth.openai.com/oauth", false},
      {"https://auth.openai.com:8443/oauth", false},
      {"https://user@auth.openai.com/oauth", false},
      {"https://auth.openai.com.evil.example/oauth", false},
      {"HTTPS://auth.openai.com/oauth", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    installCodex(test::withRule(test::codexScript(),
                                rule("account/login/start",
                                     json::array({{{"reply", {{"authUrl", c.url}, {"loginId", "L1"}}}}}))));
    auto actor = startedActor();
    if (c.trusted) {
      const auto ticket = test::await(pool, actor->loginStart());
      EXPECT_EQ(ticket.authURL.text, c.url);
      EXPECT_EQ(ticket.loginId, "L1");
    } else {
      EXPECT_EQ(failureOf(actor->loginStart()), CodexRuntimeFailure::untrustedAuthURL());
    }
  }
  installCodex(test::withRule(test::codexScript(),
                              rule("account/login/start", json::array({{{"reply", {{"authUrl", "not a url"}}}}}))));
  EXPECT_EQ(failureOf(startedActor()->loginStart()),
            CodexRuntimeFailure::protocolError("login response missing authUrl/loginId"));
}

// Waits for the sign-in of "L1" while a logout makes the fake announce completions.
awaitable<bool> signInWithAnnouncements(asio::any_io_executor executor, std::shared_ptr<CodexRuntimeActor> actor) {
  auto body = [actor](const TaskToken&) { return actor->awaitLoginCompleted("L1", 5); };
  auto wait = AgentTask<bool>::spawn(executor, std::move(body));
  co_await actor->logout();
  co_return co_await wait->value();
}

TEST_F(CodexRuntimeActorTest, SignInCompletionMatchesItsLoginId) {
  // A completion for another sign-in is passed over; one without a loginId counts.
  installCodex(test::withRule(
      test::codexScript(),
      rule("account/logout",
           json::array({{{"reply", json::object()}},
                        {{"sleepMs", 100}},
                        {{"notify", "account/login/completed"}, {"params", {{"loginId", "other"}, {"success", false}}}},
                        {{"notify", "account/login/completed"}, {"params", {{"success", true}}}}}))));
  auto actor = startedActor();
  EXPECT_TRUE(test::await(pool, signInWithAnnouncements(pool.executor(), actor)));
  EXPECT_EQ(failureOf(actor->awaitLoginCompleted("L2", 0.1)), CodexRuntimeFailure::timeout("account/login/completed"));
}

TEST_F(CodexRuntimeActorTest, ThreadsAreOpenedIsolatedAndRefusedWhenTheServerDisagrees) {
  installCodex(test::codexScript());
  auto actor = startedActor();
  const auto threadId = test::await(pool, actor->startThread("gpt-fast", "be brief", "high", "priority", false));
  EXPECT_EQ(threadId.rfind("thr-", 0), 0u);
  test::await(pool, actor->startThread("gpt-fast", "be brief", std::nullopt, std::nullopt, true));
  const auto starts = test::fakeToolReceived(tool, "thread/start");
  ASSERT_EQ(starts.size(), 2u);
  const auto& params = starts[0]["params"];
  EXPECT_EQ(params["approvalPolicy"], "never");
  EXPECT_EQ(params["sandbox"], "read-only");
  EXPECT_EQ(params["modelProvider"], "openai");
  EXPECT_EQ(params["developerInstructions"], "be brief");
  EXPECT_EQ(params["config"], json({{"model_reasoning_effort", "high"}}));
  EXPECT_EQ(params["serviceTier"], "priority");
  EXPECT_TRUE(std::filesystem::is_directory(params["cwd"].get<std::string>()));
  EXPECT_FALSE(starts[1]["params"].contains("config"));
  EXPECT_FALSE(starts[1]["params"].contains("serviceTier"));
  EXPECT_EQ(log->count("思考深度覆盖未被接受"), 0u);

  const json good{{"thread", {{"id", "t"}, {"ephemeral", false}}},
                  {"approvalPolicy", "never"},
                  {"sandbox", {{"type", "readOnly"}, {"networkAccess", false}}},
                  {"instructionSources", json::array()}};
  auto breaking = [&](const char* name, json reply) {
    SCOPED_TRACE(name);
    installCodex(test::withRule(test::codexScript(), rule("thread/start", json::array({{{"reply", reply}}}))));
    return failureOf(startedActor()->startThread("gpt-fast", "x", std::nullopt, std::nullopt, false));
  };
  const auto isolation = CodexRuntimeFailure::protocolError("thread/start violated isolation invariants");
  json noNetworkAccess = good;
  noNetworkAccess["sandbox"].erase("networkAccess");
  EXPECT_EQ(breaking("network access missing", noNetworkAccess), isolation);
  json oneSource = good;
  oneSource["instructionSources"] = json::array({"AGENTS.md"});
  EXPECT_EQ(breaking("an instruction source", oneSource), isolation);
  json ephemeral = good;
  ephemeral["thread"]["ephemeral"] = true;
  EXPECT_EQ(breaking("ephemeral differs", ephemeral), isolation);
  json writable = good;
  writable["sandbox"]["type"] = "workspaceWrite";
  EXPECT_EQ(breaking("writable sandbox", writable), isolation);
  json noId = good;
  noId["thread"].erase("id");
  EXPECT_EQ(breaking("no thread id", noId), CodexRuntimeFailure::protocolError("thread/start did not return thread id"));

  installCodex(test::withRule(test::codexScript(), rule("thread/start", json::array({{{"reply", good}}}))));
  test::await(pool, startedActor()->startThread("gpt-fast", "x", "high", "priority", false));
  EXPECT_EQ(log->count("思考深度覆盖未被接受: 期望 high，实际 nil"), 1u);
  EXPECT_EQ(log->count("服务档位覆盖未被接受: 期望 priority，实际 nil"), 1u);
}

TEST_F(CodexRuntimeActorTest, ATurnStreamsItsTextAndEndsWithTheFinalMessage) {
  installCodex(test::codexScript());
  auto actor = startedActor();
  std::vector<std::string> pieces;
  const auto result = turn(actor, &pieces, std::vector<uint8_t>{'R', 'I', 'F', 'F'});
  EXPECT_EQ(result.outcome, Outcome::completed);
  EXPECT_EQ(result.final, "Hello");
  EXPECT_EQ(result.draft, "Hello");
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(log->count("turn 事件耗时 firstDeltaMs="), 1u);
  const auto start = test::fakeToolReceived(tool, "turn/start").at(0)["params"];
  EXPECT_EQ(start["threadId"], "thr-1");
  EXPECT_EQ(start["approvalPolicy"], "never");
  EXPECT_EQ(start["input"], json::array({{{"type", "text"}, {"text", "fix this"}},
                                         {{"type", "audio"}, {"url", "data:audio/wav;base64,UklGRg=="}}}));
  EXPECT_EQ(start["clientUserMessageId"].get<std::string>().size(), 36u);

  // Audio beyond the cap is left out; the text still goes.
  turn(actor, nullptr, std::vector<uint8_t>(CodexRuntimeActor::kMaxAudioBytes + 1));
  EXPECT_EQ(test::fakeToolReceived(tool, "turn/start").at(1)["params"]["input"].size(), 1u);
  EXPECT_EQ(log->count("原声二次校对音频超单 item 上限，本次不附音频 bytes=52428801 limit=52428800"), 1u);
}

TEST_F(CodexRuntimeActorTest, EventsBeforeTheTurnIdAreAppliedOnceItIsKnownAndOthersAreDropped) {
  // The server streams before it answers "turn/start"; a stray turn's text and an
  // unowned error follow.
  const json actions = json::array({
      {{"notify", "item/agentMessage/delta"}, {"params", {{"turnId", "turn-${id}"}, {"delta", "early "}}}},
      {{"notify", "item/agentMessage/delta"}, {"params", {{"turnId", "stray"}, {"delta", "never"}}}},
      {{"reply", {{"turn", {{"id", "turn-${id}"}}}}}},
      {{"notify", "item/agentMessage/delta"}, {"params", {{"turn", {{"id", "turn-${id}"}}}, {"delta", "late"}}}},
      {{"notify", "error"}, {"params", {{"error", {{"codexErrorInfo", "usageLimitExceeded"}}}}}},
  });
  installCodex(test::withRule(test::codexScript(), rule("turn/start", actions)));
  auto actor = startedActor();
  std::vector<std::string> pieces;
  const auto result = turn(actor, &pieces);
  EXPECT_EQ(result.outcome, Outcome::rateLimited);
  EXPECT_EQ(result.draft, "early late");
  EXPECT_EQ(pieces, (std::vector<std::string>{"early ", "late"}));
}

// Starts a turn and cancels it once the server has taken it in.
awaitable<CodexRuntimeActor::TurnResult> turnCancelledAfter(asio::any_io_executor executor,
                                                            std::shared_ptr<CodexRuntimeActor> actor, int delayMs) {
  auto body = [actor](const TaskToken&) { return actor->runTurn("thr-1", "p", std::nullopt, nullptr); };
  auto running = AgentTask<CodexRuntimeActor::TurnResult>::spawn(executor, std::move(body));
  asio::steady_timer timer(executor, std::chrono::milliseconds(delayMs));
  co_await timer.async_wait(use_awaitable);
  co_await actor->cancelActiveTurn();
  co_return co_await running->value();
}

TEST_F(CodexRuntimeActorTest, CancellingTurns) {
  const auto slowStart = [](json after) {
    json actions = json::array({{{"sleepMs", 300}}});
    for (auto& action : after) actions.push_back(action);
    return test::withRule(test::codexScript(), rule("turn/start", actions));
  };
  {
    SCOPED_TRACE("cancel before the id, then an id: interrupted at once");
    installCodex(slowStart(json::array({{{"reply", {{"turn", {{"id", "turn-9"}}}}}}})));
    auto actor = startedActor();
    EXPECT_EQ(test::await(pool, turnCancelledAfter(pool.executor(), actor, 50)).outcome, Outcome::interrupted);
    EXPECT_EQ(test::fakeToolReceived(tool, "turn/interrupt").at(0)["params"],
              json({{"threadId", "thr-1"}, {"turnId", "turn-9"}}));
  }
  {
    SCOPED_TRACE("cancel before the id, then a failed start");
    installCodex(slowStart(json::array({{{"error", {{"message", "busy"}}}}})));
    const auto result = test::await(pool, turnCancelledAfter(pool.executor(), startedActor(), 50));
    EXPECT_EQ(result.outcome, Outcome::cancelledLocal);
    EXPECT_EQ(result.reason, "turn_id_unavailable");
  }
  {
    SCOPED_TRACE("an interrupt the server never answers ends at the grace");
    installCodex(test::withRule(
        test::withRule(test::codexScript(), rule("turn/interrupt", json::array({{{"reply", json::object()}}}))),
        rule("turn/start", json::array({{{"reply", {{"turn", {{"id", "turn-1"}}}}}},
                                        {{"notify", "item/agentMessage/delta"},
                                         {"params", {{"turnId", "turn-1"}, {"delta", "par"}}}}}))));
    const auto result = test::await(pool, turnCancelledAfter(pool.executor(), startedActor(), 100));
    EXPECT_EQ(result.outcome, Outcome::interrupted);
    EXPECT_EQ(result.reason, "interrupt_convergence_timeout");
    EXPECT_EQ(result.draft, "par");
    EXPECT_EQ(log->count("interrupt 宽限期内未收到上游终态事件，本地强制收敛 turnId=turn-1 graceSeconds=0.3"), 1u);
  }
}

awaitable<std::pair<CodexRuntimeActor::TurnResult, CodexRuntimeActor::TurnResult>> twoTurns(
    asio::any_io_executor executor, std::shared_ptr<CodexRuntimeActor> actor) {
  auto body = [actor](const TaskToken&) { return actor->runTurn("thr-1", "first", std::nullopt, nullptr); };
  auto first = AgentTask<CodexRuntimeActor::TurnResult>::spawn(executor, std::move(body));
  asio::steady_timer timer(executor, std::chrono::milliseconds(150));
  co_await timer.async_wait(use_awaitable);
  auto second = co_await actor->runTurn("thr-2", "second", std::nullopt, nullptr);
  co_return std::make_pair(co_await first->value(), second);
}

TEST_F(CodexRuntimeActorTest, ANewTurnSupersedesTheWaitingOne) {
  installCodex(test::withRule(
      test::codexScript(),
      rule("turn/start",
           json::array({{{"reply", {{"turn", {{"id", "turn-${id}"}}}}}},
                        {{"notify", "item/agentMessage/delta"}, {"params", {{"turnId", "turn-${id}"}, {"delta", "so far"}}}}}),
           1)));
  auto actor = startedActor();
  const auto [first, second] = test::await(pool, twoTurns(pool.executor(), actor));
  EXPECT_EQ(first.outcome, Outcome::protocolError);
  EXPECT_EQ(first.draft, "so far");
  EXPECT_EQ(second.outcome, Outcome::completed);
  EXPECT_EQ(second.final, "Hello");
}

TEST_F(CodexRuntimeActorTest, TheProcessExitingFailsEverythingWaitingAndLaterRequests) {
  installCodex(test::withRule(test::codexScript(),
                              rule("turn/start", json::array({{{"reply", {{"turn", {{"id", "turn-1"}}}}}},
                                                              {{"sleepMs", 50}},
                                                              {{"exit", 4}}}))));
  auto actor = startedActor();
  EXPECT_EQ(turn(actor).outcome, Outcome::runtimeCrash);
  EXPECT_FALSE(actor->isHealthy());
  EXPECT_EQ(failureOf(actor->accountState()), CodexRuntimeFailure::runtimeCrash());
  EXPECT_EQ(failureOf(actor->awaitLoginCompleted("L", 5)), CodexRuntimeFailure::runtimeCrash());
  EXPECT_EQ(log->count("app-server 退出 (code 4)"), 1u);
}

TEST_F(CodexRuntimeActorTest, StartFailuresAreLaunchOrHandshakeFailures) {
  tool = root / "bin" / "missing-codex";
  EXPECT_EQ(failureOf(makeActor()->start("1")).failureCase(), CodexRuntimeFailure::Case::launchFailed);
  installCodex(test::withRule(test::codexScript(),
                              rule("initialize", json::array({{{"error", {{"message", "unsupported client"}}}}}))));
  EXPECT_EQ(failureOf(makeActor()->start("1")), CodexRuntimeFailure::protocolError("unsupported client"));
}

}  // namespace
}  // namespace parlix
