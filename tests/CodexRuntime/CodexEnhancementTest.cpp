// The Codex rewrite: cold, standing and prewarmed threads, drafts, outcomes, the watchdog,
// the caller's cancellation and a process that dies.
#include <mutex>

#include "CodexRuntime/CodexRuntimeManager.h"
#include "Shared/Foundation/Timeout.h"
#include "tests/CodexRuntime/CodexTestSupport.h"

namespace parlix {
namespace {

using test::json;
using test::rule;

class CodexEnhancementTest : public test::CodexFixture {
 protected:
  std::shared_ptr<CodexRuntimeManager> manager() {
    if (!manager_) manager_ = CodexRuntimeManager::create(pool.executor(), options);
    return manager_;
  }
  void SetUp() override {
    CodexFixture::SetUp();
    options = managerOptions();
  }
  void TearDown() override {
    if (manager_) test::await(pool, manager_->shutdown());
    CodexFixture::TearDown();
  }

  RefinexOutput enhance(const std::string& model = "gpt-fast", const std::string& system = "rewrite",
                        std::optional<SubscriptionPrewarmHandle> handle = std::nullopt,
                        std::optional<std::string> effort = "high", int64_t timeoutMs = 10000,
                        std::optional<std::vector<uint8_t>> audio = std::nullopt) {
    AIEnhancementPromptMessages messages{system, "hello world", std::nullopt, std::move(audio), std::nullopt};
    return test::await(pool, manager()->enhance(model, messages, timeoutMs, effort, "priority", handle, drafts.callback()));
  }
  CodexRuntimeFailure enhanceFailure(const std::string& model = "gpt-fast", int64_t timeoutMs = 10000) {
    try {
      enhance(model, "rewrite", std::nullopt, "high", timeoutMs);
    } catch (const CodexRuntimeFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "no failure";
    return CodexRuntimeFailure::cliMissing();
  }
  SubscriptionPrewarmHandle prewarm(const std::string& model, const std::string& system,
                                    std::optional<std::string> effort, std::optional<std::string> tier = "priority") {
    return test::await(pool, manager()->beginEnhancementPrewarm(model, system, effort, tier));
  }
  std::string timingLine() {
    const auto lines = log->matching("[CODEX] enhancement_timing");
    return lines.empty() ? std::string() : lines.back();
  }

  CodexRuntimeManagerOptions options;
  std::shared_ptr<CodexRuntimeManager> manager_;
  test::DraftLog drafts;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(CodexEnhancementTest, AColdRewriteLeavesAStandingThreadForTheNext) {
  installCodex(test::codexScript());
  const auto output = enhance();
  EXPECT_EQ(output, (RefinexOutput{"Hello", "Hello", "none", std::nullopt, std::nullopt}));
  EXPECT_EQ(drafts.drafts, (std::vector<std::string>{"Hel", "Hello"}));
  auto timing = timingLine();
  EXPECT_TRUE(contains(timing, "[CODEX] enhancement_timing model=gpt-fast effort=high serviceTier=priority "
                               "threadSource=cold "));
  EXPECT_TRUE(contains(timing, " prewarmWaitMs=0 prewarmLeadMs=0 "));
  EXPECT_TRUE(contains(timing, " outcome=completed"));
  EXPECT_EQ(log->count("[CODEX] turn_starting model=gpt-fast threadSource=cold effort=high timeoutMs=10000"), 1u);
  EXPECT_TRUE(test::eventually(
      [&] { return log->count("[CODEX] prewarm prewarmOutcome=standing_replenished model=gpt-fast") == 1; }));

  enhance();
  timing = timingLine();
  EXPECT_TRUE(contains(timing, "threadSource=standing ")) << timing;
  EXPECT_TRUE(contains(timing, " prewarmWaitMs=0 "));
  EXPECT_EQ(log->count("[CODEX] prewarm prewarmOutcome=standing_hit model=gpt-fast ageMs="), 1u);
  // Each rewrite used its own thread and deleted it; the next standing thread waits.
  const auto deletes = test::fakeToolReceived(tool, "thread/delete");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_NE(deletes[0]["params"], deletes[1]["params"]);
  EXPECT_TRUE(test::eventually([&] { return test::fakeToolReceived(tool, "thread/start").size() == 3; }));
  // One process served all of it.
  EXPECT_EQ(test::fakeToolEvents(tool, "launch").size(), 2u);
}

TEST_F(CodexEnhancementTest, APrewarmServesTheRewriteWithTheSameParameters) {
  installCodex(test::codexScript());
  const auto handle = prewarm("gpt-fast", "rewrite", " high\n");
  EXPECT_EQ(log->count("[CODEX] prewarm prewarmOutcome=started model=gpt-fast"), 1u);
  // The rewrite waits on the account and catalogue the preparation read.
  const auto snapshot = test::await(pool, manager()->refreshedEligibilitySnapshot("gpt-fast", handle));
  EXPECT_EQ(snapshot, (SubscriptionEligibilitySnapshot{true, true, true}));
  enhance("gpt-fast", "rewrite", handle);
  EXPECT_EQ(log->count("[CODEX] prewarm prewarmOutcome=ready model=gpt-fast"), 1u);
  EXPECT_EQ(log->count("[CODEX] prewarm prewarmOutcome=hit model=gpt-fast prewarmWaitMs="), 1u);
  EXPECT_TRUE(contains(timingLine(), "threadSource=prewarmed "));
  EXPECT_EQ(test::fakeToolReceived(tool, "thread/start").at(0)["params"]["config"]["model_reasoning_effort"], "high");
}

TEST_F(CodexEnhancementTest, APrewarmThatDiffersIsUsedUpAndTheRewriteRunsCold) {
  const struct {
    const char* model;
    const char* system;
    std::optional<std::string> effort;
    std::optional<std::string> tier;
    const char* reason;
  } kCases[] = {
      {"gpt-text", "other", "high", "priority", "model_changed"},
      {"gpt-fast", "rewrite", "low", "priority", "effort_changed"},
      {"gpt-fast", "rewrite", "high", std::nullopt, "tier_changed"},
      {"gpt-fast", "other", "high", "priority", "system_changed"},
  };
  installCodex(test::codexScript());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    manager_ = nullptr;
    const auto handle = prewarm(c.model, c.system, c.effort, c.tier);
    enhance("gpt-fast", "rewrite", handle);
    EXPECT_EQ(log->count(std::string("[CODEX] prewarm prewarmOutcome=mismatch reason=") + c.reason), 1u);
    EXPECT_TRUE(contains(timingLine(), "threadSource=cold "));
    // The same handle is spent.
    enhance("gpt-fast", "rewrite", handle);
    test::await(pool, manager_->shutdown());
  }
  EXPECT_EQ(log->count("[CODEX] prewarm prewarmOutcome=mismatch reason=stale_handle"), 4u);
}

TEST_F(CodexEnhancementTest, PrewarmsAreReplacedAndDiscardedByHandle) {
  installCodex(test::codexScript());
  const auto first = prewarm("gpt-fast", "rewrite", "high");
  const auto second = prewarm("gpt-fast", "rewrite", "high");
  EXPECT_TRUE(test::eventually([&] { return log->count("[CODEX] prewarm prewarmOutcome=replaced") == 1; }));
  test::await(pool, manager()->discardEnhancementPrewarm(first));
  EXPECT_EQ(log->count("prewarmOutcome=discarded"), 0u);
  test::await(pool, manager()->discardEnhancementPrewarm(second));
  EXPECT_EQ(log->count("[CODEX] prewarm prewarmOutcome=discarded"), 1u);
  // Nothing pending: an idle stop ends the process.
  test::await(pool, manager()->shutdownIfIdle());
  EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 1u);
}

TEST_F(CodexEnhancementTest, AStandingThreadPastItsAgeIsCleanedUpAndTheRewriteRunsCold) {
  options.standingMaxAgeMs = 0;
  installCodex(test::codexScript());
  enhance();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  enhance();
  EXPECT_EQ(log->count("[CODEX] prewarm prewarmOutcome=standing_expired ageMs="), 1u);
  EXPECT_TRUE(contains(timingLine(), "threadSource=cold "));
}

TEST_F(CodexEnhancementTest, TheFinalMessageDecidesTheOutput) {
  installCodex(test::withRule(test::codexScript(), rule("turn/start", test::streamedTurn({"x"}, ""), 1)));
  EXPECT_EQ(enhance().text, "");

  const json noFinal = json::array(
      {{{"reply", {{"turn", {{"id", "turn-1"}}}}}},
       {{"notify", "item/agentMessage/delta"}, {"params", {{"turnId", "turn-1"}, {"delta", "draft"}}}},
       {{"notify", "turn/completed"}, {"params", {{"turn", {{"id", "turn-1"}, {"status", "completed"}}}}}}});
  installCodex(test::withRule(test::codexScript(), rule("turn/start", noFinal)));
  test::await(pool, manager_->shutdown());
  manager_ = nullptr;
  EXPECT_EQ(enhanceFailure(), CodexRuntimeFailure::protocolError("authoritative_final_missing"));
  EXPECT_TRUE(contains(timingLine(), " outcome=protocol_error"));
}

TEST_F(CodexEnhancementTest, TurnFailuresAreClassified) {
  const struct {
    const char* name;
    json actions;
    CodexRuntimeFailure failure;
  } kCases[] = {
      {"turn/start names a model", json::array({{{"error", {{"message", "model gpt-fast not found"}}}}}),
       CodexRuntimeFailure::modelUnavailable()},
      {"rate limited", json::array({{{"reply", {{"turn", {{"id", "t"}}}}}},
                                   {{"notify", "error"}, {"params", {{"turnId", "t"}, {"error", {{"httpStatusCode", 429}}}}}}}),
       CodexRuntimeFailure::rateLimited()},
      {"signed out", json::array({{{"reply", {{"turn", {{"id", "t"}}}}}},
                                  {{"notify", "turn/completed"},
                                   {"params", {{"turn", {{"id", "t"}, {"status", "failed"},
                                                         {"error", {{"codexErrorInfo", "unauthorized"}}}}}}}}}),
       CodexRuntimeFailure::authFailed()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    installCodex(test::withRule(test::codexScript(), rule("turn/start", c.actions)));
    manager_ = nullptr;
    EXPECT_EQ(enhanceFailure(), c.failure);
    test::await(pool, manager_->shutdown());
  }
}

TEST_F(CodexEnhancementTest, TheWatchdogInterruptsATurnThatRunsTooLong) {
  installCodex(test::withRule(
      test::codexScript(),
      rule("turn/start", json::array({{{"reply", {{"turn", {{"id", "turn-${id}"}}}}}},
                                      {{"notify", "item/agentMessage/delta"},
                                       {"params", {{"turnId", "turn-${id}"}, {"delta", "半成品"}}}}}))));
  EXPECT_EQ(enhanceFailure("gpt-fast", 200), CodexRuntimeFailure::interrupted());
  EXPECT_TRUE(contains(timingLine(), " outcome=interrupted"));
  EXPECT_EQ(log->count("增强 turn 终态 interrupted draftChars=3"), 1u);
  EXPECT_EQ(test::fakeToolReceived(tool, "turn/interrupt").size(), 1u);
}

TEST_F(CodexEnhancementTest, ACancelledCallerInterruptsTheTurnAndStillGetsItsEnd) {
  installCodex(test::withRule(test::codexScript(),
                              rule("turn/start", json::array({{{"reply", {{"turn", {{"id", "turn-1"}}}}}}}))));
  auto m = manager();
  AIEnhancementPromptMessages messages{"rewrite", "text", std::nullopt, std::nullopt, std::nullopt};
  auto call = m->enhance("gpt-fast", messages, 60000, std::nullopt, std::nullopt, std::nullopt, drafts.callback());
  // The deadline cancels the caller; the call returns only after the turn has ended.
  EXPECT_THROW(test::await(pool, withTimeout(0.5, std::move(call))), SharedError);
  EXPECT_EQ(test::fakeToolReceived(tool, "turn/interrupt").size(), 1u);
  EXPECT_TRUE(contains(timingLine(), " outcome=interrupted"));
}

TEST_F(CodexEnhancementTest, AModelMissingFromTheCatalogueFailsBeforeTheTurn) {
  installCodex(test::codexScript());
  EXPECT_EQ(enhanceFailure("gpt-unknown"), CodexRuntimeFailure::modelUnavailable());
  EXPECT_EQ(timingLine(), "");
  EXPECT_TRUE(test::eventually(
      [&] { return log->count("[CODEX] prewarm prewarmOutcome=standing_replenished model=gpt-unknown") == 1; }));
  // Nothing is in flight any more: an idle stop ends the process (and the failed standing
  // preparation is discarded with it).
  test::await(pool, manager()->shutdownIfIdle());
  EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 1u);
}

TEST_F(CodexEnhancementTest, AProcessThatDiesFailsItsTurnAndTheNextRewriteStartsAFreshOne) {
  auto script = test::withRule(test::codexScript(), rule("account/rateLimits/read", json::array({{{"exit", 0}}})));
  installCodex(test::withRule(script, rule("turn/start", json::array({{{"reply", {{"turn", {{"id", "t"}}}}}}, {{"exit", 9}}}))));
  EXPECT_EQ(enhanceFailure(), CodexRuntimeFailure::runtimeCrash());
  EXPECT_EQ(log->count("app-server 退出 (code 9)"), 1u);

  test::setFakeScript(tool, script);
  EXPECT_EQ(enhance().text, "Hello");
  // The standing thread waits on a process that then dies: the rewrite notices and opens
  // its own thread on a new process.
  ASSERT_TRUE(test::eventually([&] { return log->count("[CODEX] prewarm prewarmOutcome=ready") >= 1; }));
  EXPECT_THROW(test::await(pool, manager()->rateLimitSnapshot()), CodexRuntimeFailure);
  EXPECT_EQ(enhance().text, "Hello");
  EXPECT_EQ(log->count("[CODEX] prewarm prewarmOutcome=standing_runtime_dead"), 1u);
  EXPECT_TRUE(contains(timingLine(), "threadSource=cold "));
}

TEST_F(CodexEnhancementTest, ShutdownEndsARunningRewriteAndDeletesItsThread) {
  // A turn that never ends by itself, and a thread deletion that fails.
  auto script = test::withRule(test::codexScript(),
                               rule("turn/start", json::array({{{"reply", {{"turn", {{"id", "turn-${id}"}}}}}}})));
  installCodex(test::withRule(script, rule("thread/delete", json::array({{{"error", {{"message", "nope"}}}}}))));
  auto m = manager();
  auto rewrite = [m](const TaskToken&) {
    AIEnhancementPromptMessages messages{"rewrite", "text", std::nullopt, std::nullopt, std::nullopt};
    return m->enhance("gpt-fast", messages, 60000, std::nullopt, std::nullopt, std::nullopt, nullptr);
  };
  auto running = AgentTask<RefinexOutput>::spawn(pool.executor(), rewrite);
  ASSERT_TRUE(test::eventually([&] { return test::fakeToolReceived(tool, "turn/start").size() == 1; }));
  test::await(pool, m->shutdownIfIdle());
  EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 0u);
  test::await(pool, m->shutdown());
  try {
    test::await(pool, running->value());
    ADD_FAILURE() << "the rewrite returned";
  } catch (const CodexRuntimeFailure& failure) {
    EXPECT_EQ(failure, CodexRuntimeFailure::interrupted());
  }
  EXPECT_EQ(log->count("thread/delete 失败 outcome=shutdown error=Codex 协议错误：nope"), 1u);
  EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 1u);
}

}  // namespace
}  // namespace parlix
