// The Codex runtime manager: detection cache, start, restart and stop of the app server,
// sign-in, sign-out, models and eligibility.
#include "CodexRuntime/CodexRuntimeManager.h"

#include <fstream>

#include "tests/CodexRuntime/CodexTestSupport.h"

namespace parlix {
namespace {

using test::json;
using test::rule;

class CodexRuntimeManagerTest : public test::CodexFixture {
 protected:
  std::shared_ptr<CodexRuntimeManager> manager() {
    if (!manager_) manager_ = CodexRuntimeManager::create(pool.executor(), managerOptions());
    return manager_;
  }
  void TearDown() override {
    if (manager_) test::await(pool, manager_->shutdown());
    CodexFixture::TearDown();
  }
  std::size_t versionProbes() {
    std::size_t count = 0;
    for (const auto& launch : test::fakeToolEvents(tool, "launch")) count += launch["argv"].size() == 2;
    return count;
  }
  std::size_t serverLaunches() { return test::fakeToolEvents(tool, "launch").size() - versionProbes(); }

  std::shared_ptr<CodexRuntimeManager> manager_;
};

TEST_F(CodexRuntimeManagerTest, DetectionIsCachedUntilForced) {
  installCodex(test::codexScript());
  const auto first = test::await(pool, manager()->detectCLI(false));
  EXPECT_EQ(first, CodexCLIDetection::installed({tool, "0.150.0", root / "bin"}));
  test::await(pool, manager()->detectCLI(false));
  EXPECT_TRUE(test::await(pool, manager()->isCLIAvailable()));
  EXPECT_EQ(versionProbes(), 1u);
  test::await(pool, manager()->detectCLI(true));
  EXPECT_EQ(versionProbes(), 2u);
}

TEST_F(CodexRuntimeManagerTest, AMissingOrOldToolIsReportedWithoutStartingAnything) {
  EXPECT_EQ(failureOf(manager()->ensureRuntime()), CodexRuntimeFailure::cliMissing());
  installCodex({{"version", {{"stdout", "0.100.0\n"}}}});
  test::await(pool, manager()->detectCLI(true));
  EXPECT_EQ(failureOf(manager()->accountState(false)), CodexRuntimeFailure::cliIncompatible("0.100.0", "0.144.0"));
  EXPECT_EQ(serverLaunches(), 0u);
}

TEST_F(CodexRuntimeManagerTest, AHealthyRuntimeIsReusedAndADeadOneRestartedWithAFreshDetection) {
  installCodex(test::withRule(test::codexScript(), rule("account/rateLimits/read", json::array({{{"exit", 0}}}), 1)));
  const auto first = test::await(pool, manager()->ensureRuntime());
  EXPECT_EQ(test::await(pool, manager()->ensureRuntime()), first);
  test::await(pool, manager()->accountState(false));
  test::await(pool, manager()->models(false));
  EXPECT_EQ(versionProbes(), 1u);
  EXPECT_EQ(serverLaunches(), 1u);
  // The launch data: the private home, and "0.0.0" where the program names no version.
  const auto launch = test::fakeToolEvents(tool, "launch").at(1);
  EXPECT_EQ(launch["env"]["CODEX_HOME"], (root / "codex home").string());
  EXPECT_EQ(launch["argv"].size(), 73u);
  EXPECT_EQ(test::fakeToolReceived(tool, "initialize").at(0)["params"]["clientInfo"]["version"], "0.0.0");

  EXPECT_EQ(failureOf(manager()->rateLimitSnapshot()), CodexRuntimeFailure::runtimeCrash());
  ASSERT_TRUE(test::eventually([&] { return !first->isHealthy(); }));
  const auto second = test::await(pool, manager()->ensureRuntime());
  EXPECT_NE(second, first);
  EXPECT_EQ(versionProbes(), 2u);
  const auto snapshot = test::await(pool, manager()->eligibilitySnapshot("gpt-fast"));
  EXPECT_EQ(snapshot.accountConnected, std::nullopt);
  EXPECT_EQ(snapshot.selectedModelInCatalog, std::nullopt);
}

TEST_F(CodexRuntimeManagerTest, AFailedStartKeepsTheStateAndStopsTheHalfStartedProcess) {
  installCodex(test::withRule(test::codexScript(),
                              rule("initialize", json::array({{{"error", {{"message", "refused"}}}}}))));
  EXPECT_EQ(failureOf(manager()->ensureRuntime()), CodexRuntimeFailure::protocolError("refused"));
  EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 1u);
  test::setFakeScript(tool, test::codexScript());
  EXPECT_TRUE(test::await(pool, manager()->ensureRuntime())->isHealthy());
}

TEST_F(CodexRuntimeManagerTest, OverlappingCallersShareOneStart) {
  installCodex(test::withRule(test::codexScript(),
                              rule("initialize", json::array({{{"sleepMs", 200}}, {{"reply", json::object()}}}))));
  auto m = manager();
  const auto [a, b] = test::await(pool, [](std::shared_ptr<CodexRuntimeManager> m, asio::any_io_executor ex)
                                            -> awaitable<std::pair<std::shared_ptr<CodexRuntimeActor>,
                                                                   std::shared_ptr<CodexRuntimeActor>>> {
    auto body = [m](const TaskToken&) { return m->ensureRuntime(); };
    auto first = AgentTask<std::shared_ptr<CodexRuntimeActor>>::spawn(ex, std::move(body));
    auto second = co_await m->ensureRuntime();
    co_return std::make_pair(co_await first->value(), second);
  }(m, pool.executor()));
  EXPECT_EQ(a, b);
  EXPECT_EQ(serverLaunches(), 1u);
}

TEST_F(CodexRuntimeManagerTest, SignInCompletionRefreshesTheAccountOrLeavesItAlone) {
  const struct {
    const char* name;
    bool success;
    bool accountReadFails;
    std::optional<bool> connectedAfter;
  } kCases[] = {
      {"declined", false, false, std::nullopt},
      {"completed, account read fails", true, true, std::nullopt},
      {"completed", true, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fake announces the completion a moment after the handshake.
    auto script = test::withRule(
        test::codexScript(),
        rule("initialized", json::array({{{"sleepMs", 300}},
                                         {{"notify", "account/login/completed"},
                                          {"params", {{"loginId", "L1"}, {"success", c.success}}}}})));
    if (c.accountReadFails) {
      script = test::withRule(script, rule("account/read", json::array({{{"error", {{"message", "later"}}}}})));
    }
    installCodex(script);
    manager_ = nullptr;
    auto m = manager();
    test::await(pool, m->ensureRuntime());
    EXPECT_EQ(test::await(pool, m->awaitLoginCompleted("L1", 10)), c.success);
    EXPECT_EQ(test::await(pool, m->eligibilitySnapshot(std::nullopt)).accountConnected, c.connectedAfter);
    test::await(pool, m->shutdown());
  }
}

TEST_F(CodexRuntimeManagerTest, DisconnectSignsOutStopsAndRemovesTheHome) {
  installCodex(test::codexScript());
  auto m = manager();
  test::await(pool, m->ensureRuntime());
  std::ofstream(root / "codex home" / "auth.json") << "{}";
  test::await(pool, m->disconnect());
  EXPECT_EQ(test::fakeToolReceived(tool, "account/logout").size(), 1u);
  EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(root / "codex home"));
  // With nothing running, no sign-out request is sent, and a missing home is no error.
  test::await(pool, m->disconnect());
  EXPECT_EQ(test::fakeToolReceived(tool, "account/logout").size(), 1u);
}

TEST_F(CodexRuntimeManagerTest, AudioSupportAndEligibilityComeFromTheCaches) {
  installCodex(test::withRule(test::codexScript(),
                              rule("account/read", json::array({{{"reply", {{"account", {{"type", "apiKey"}}}}}}}), 1)));
  auto m = manager();
  EXPECT_FALSE(test::await(pool, m->supportsAudioInput("gpt-fast")));
  auto snapshot = test::await(pool, m->eligibilitySnapshot("gpt-fast"));
  EXPECT_EQ(snapshot, (SubscriptionEligibilitySnapshot{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(serverLaunches(), 0u);

  test::await(pool, m->models(false));
  EXPECT_TRUE(test::await(pool, m->supportsAudioInput("gpt-fast")));
  EXPECT_FALSE(test::await(pool, m->supportsAudioInput("gpt-text")));
  EXPECT_FALSE(test::await(pool, m->supportsAudioInput("unknown")));
  EXPECT_EQ(test::await(pool, m->eligibilitySnapshot("gpt-text")).selectedModelInCatalog, true);
  EXPECT_EQ(test::await(pool, m->eligibilitySnapshot("gpt-text-id")).selectedModelInCatalog, true);
  EXPECT_EQ(test::await(pool, m->eligibilitySnapshot("GPT-FAST")).selectedModelInCatalog, false);
  EXPECT_EQ(test::await(pool, m->eligibilitySnapshot(std::nullopt)).selectedModelInCatalog, std::nullopt);

  snapshot = test::await(pool, m->refreshedEligibilitySnapshot("gpt-fast", SubscriptionPrewarmHandle{}));
  EXPECT_EQ(snapshot.accountConnected, false);
  EXPECT_EQ(snapshot.objection(), "relogin_required");
}

TEST_F(CodexRuntimeManagerTest, RefreshedEligibilityWithoutAToolStartsNothing) {
  const auto snapshot = test::await(pool, manager()->refreshedEligibilitySnapshot("m", std::nullopt));
  EXPECT_EQ(snapshot, (SubscriptionEligibilitySnapshot{false, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace parlix
