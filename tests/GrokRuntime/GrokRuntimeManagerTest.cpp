// The Grok runtime manager: launch options, restarts, sign-in, sign-out, models and
// eligibility against a scripted agent.
#include "GrokRuntime/GrokRuntimeManager.h"

#include <fstream>

#include "tests/GrokRuntime/GrokTestSupport.h"

namespace parlix {
namespace {

using test::grokRule;
using test::json;

class GrokRuntimeManagerTest : public test::GrokFixture {
 protected:
  void SetUp() override {
    GrokFixture::SetUp();
    options = managerOptions();
  }
  std::shared_ptr<GrokRuntimeManager> manager() {
    if (!manager_) manager_ = GrokRuntimeManager::create(pool.executor(), options);
    return manager_;
  }
  void TearDown() override {
    if (manager_) test::await(pool, manager_->shutdown());
    GrokFixture::TearDown();
  }
  std::size_t agentLaunches() {
    std::size_t count = 0;
    for (const auto& launch : test::fakeToolEvents(tool, "launch")) count += launch["argv"].back() == "stdio";
    return count;
  }
  std::shared_ptr<GrokRuntimeActor> ensure(std::optional<std::string> system, std::optional<std::string> effort) {
    return test::await(pool, manager()->ensureRuntime(std::move(system), std::move(effort)));
  }

  GrokRuntimeManagerOptions options;
  std::shared_ptr<GrokRuntimeManager> manager_;
};

TEST_F(GrokRuntimeManagerTest, TheProcessServesOnePairOfLaunchOptions) {
  installGrok(test::grokScript());
  const auto a = ensure("system", "High");
  EXPECT_EQ(ensure("system", "ultra"), a);
  const auto launch = test::fakeToolEvents(tool, "launch").back();
  EXPECT_EQ(launch["env"]["HOME"], (root / "grok home").string());
  EXPECT_NE(std::find(launch["argv"].begin(), launch["argv"].end(), "--reasoning-effort"), launch["argv"].end());
  EXPECT_EQ(test::fakeToolReceived(tool, "initialize").at(0)["params"]["_meta"]["systemPromptOverride"], "system");

  const auto b = ensure("system", "medium");
  EXPECT_NE(b, a);
  EXPECT_FALSE(a->isHealthy());
  const auto c = ensure("system", std::nullopt);
  EXPECT_NE(c, b);
  const auto d = ensure("", std::nullopt);
  EXPECT_NE(d, c);
  EXPECT_EQ(agentLaunches(), 4u);
  // Only the first start detected the tool.
  EXPECT_EQ(test::fakeToolEvents(tool, "launch").size(), 5u);
}

TEST_F(GrokRuntimeManagerTest, ADeadProcessIsReplacedOnTheNextNeed) {
  installGrok(test::withGrokRule(test::grokScript(), grokRule("_x.ai/auth/logout", json::array({{{"exit", 3}}}))));
  const auto first = ensure(std::nullopt, std::nullopt);
  EXPECT_EQ(failureOf(first->logout()), GrokRuntimeFailure::runtimeCrash());
  ASSERT_TRUE(test::eventually([&] { return !first->isHealthy(); }));
  EXPECT_EQ(log->count("ACP runtime 退出 (code 3)"), 1u);
  const auto second = ensure(std::nullopt, std::nullopt);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->isHealthy());
  EXPECT_EQ(agentLaunches(), 2u);
}

TEST_F(GrokRuntimeManagerTest, AMissingOrOldToolAndAFailedStart) {
  EXPECT_EQ(failureOf(manager()->ensureRuntime(std::nullopt, std::nullopt)), GrokRuntimeFailure::cliMissing());
  installGrok({{"version", {{"stdout", "0.2.99\n"}}}});
  test::await(pool, manager()->detectCLI(true));
  EXPECT_EQ(failureOf(manager()->accountState(false)), GrokRuntimeFailure::cliIncompatible("0.2.99", "0.2.101"));

  installGrok(test::withGrokRule(test::grokScript(),
                                 grokRule("initialize", json::array({{{"error", {{"message", "no"}}}}}))));
  test::await(pool, manager()->detectCLI(true));
  EXPECT_EQ(failureOf(manager()->accountState(false)), GrokRuntimeFailure::protocolError("no"));
  EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 1u);  // the half-started process was stopped
}

TEST_F(GrokRuntimeManagerTest, AccountsAreResolvedThroughTheCachedTokenAndCachedAcrossRestarts) {
  installGrok(test::grokScript());
  const auto account = test::await(pool, manager()->accountState(false));
  EXPECT_EQ(account, (GrokAccountState{"cached_token", "me@example.com", "SuperGrok", std::nullopt}));
  EXPECT_EQ(test::fakeToolReceived(tool, "authenticate").at(0)["params"]["_meta"]["headless"], true);
  // A rewrite-style launch replaces the process; the cache survives it.
  ensure("system", "low");
  EXPECT_EQ(test::await(pool, manager()->accountState(false)), account);
  EXPECT_EQ(test::await(pool, manager()->eligibilitySnapshot("grok-4")),
            (SubscriptionEligibilitySnapshot{true, true, true}));
  // A refresh needs the plain process again.
  test::await(pool, manager()->accountState(true));
  EXPECT_EQ(agentLaunches(), 3u);
  // After a stop the caches are gone and the next read starts the process again.
  test::await(pool, manager()->shutdown());
  EXPECT_EQ(test::await(pool, manager()->eligibilitySnapshot("grok-4")).accountConnected, std::nullopt);
  test::await(pool, manager()->accountState(false));
  EXPECT_EQ(agentLaunches(), 4u);
}

TEST_F(GrokRuntimeManagerTest, SignInUsesTheBrowserMethodAndCompletesWithTheAccount) {
  installGrok(test::withGrokRule(test::grokScript(),
                                 grokRule("authenticate", json::array({{{"sleepMs", 200}},
                                                                       {{"reply", {{"_meta", {{"subscriptionTier", "Heavy"}}}}}}}))));
  auto m = manager();
  const auto ticket = test::await(pool, m->loginStart());
  EXPECT_EQ(ticket.authURL.host, "accounts.x.ai");
  EXPECT_EQ(ticket.deviceCode, "ABCD-1234");
  EXPECT_EQ(failureOf(m->loginStart()), GrokRuntimeFailure::protocolError("login already in progress"));
  EXPECT_TRUE(test::await(pool, m->awaitLoginCompleted()));
  const auto sent = test::fakeToolReceived(tool, "authenticate").at(0)["params"];
  EXPECT_EQ(sent["methodId"], "grok.com");
  EXPECT_EQ(sent["_meta"]["headless"], false);
  EXPECT_EQ(test::await(pool, m->accountState(false)),
            (GrokAccountState{"cached_token", "me@example.com", "Heavy", std::nullopt}));
  EXPECT_EQ(failureOf(m->awaitLoginCompleted()), GrokRuntimeFailure::protocolError("no login in progress"));
}

TEST_F(GrokRuntimeManagerTest, SignInFailures) {
  {
    SCOPED_TRACE("only a cached token on offer");
    json reply = test::grokInitializeReply();
    reply["authMethods"] = json::array({{{"id", "cached_token"}, {"name", "Cached"}}});
    installGrok(test::withGrokRule(test::grokScript(), grokRule("initialize", json::array({{{"reply", reply}}}))));
    EXPECT_EQ(failureOf(manager()->loginStart()), GrokRuntimeFailure::authFailed());
    EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 0u);  // the runtime keeps running
  }
  {
    SCOPED_TRACE("a gated account");
    installGrok(test::withGrokRule(
        test::grokScript(),
        grokRule("_x.ai/auth/info", json::array({{{"reply", {{"methodId", "oidc"}, {"userBlockedReason", "region"}}}}}))));
    test::await(pool, manager()->shutdown());
    test::await(pool, manager()->loginStart());
    EXPECT_FALSE(test::await(pool, manager()->awaitLoginCompleted()));
    const auto account = test::await(pool, manager()->accountState(false));
    EXPECT_EQ(account.gateMessage, "region");
    // Without a connected account the list is refused, and the account read is kept.
    EXPECT_EQ(failureOf(manager()->models(true)), GrokRuntimeFailure::authFailed());
    EXPECT_EQ(test::await(pool, manager()->eligibilitySnapshot(std::nullopt)).accountConnected, false);
  }
  {
    SCOPED_TRACE("cancelled");
    installGrok(test::withGrokRule(test::grokScript(), grokRule("authenticate", json::array())));
    test::await(pool, manager()->shutdown());
    test::await(pool, manager()->loginStart());
    test::await(pool, manager()->cancelLogin());
    EXPECT_EQ(failureOf(manager()->awaitLoginCompleted()), GrokRuntimeFailure::protocolError("no login in progress"));
  }
}

TEST_F(GrokRuntimeManagerTest, ASignInAddressThatNeverComesTimesOutAndStopsTheRuntime) {
  installGrok(test::withGrokRule(test::grokScript(), grokRule("_x.ai/auth/get_url", json::array({{{"reply", json::object()}}}))));
  EXPECT_EQ(failureOf(manager()->loginStart()), GrokRuntimeFailure::timeout("_x.ai/auth/get_url"));
  EXPECT_EQ(test::fakeToolReceived(tool, "_x.ai/auth/get_url").size(), 50u);
  EXPECT_EQ(failureOf(manager()->awaitLoginCompleted()), GrokRuntimeFailure::protocolError("no login in progress"));
  EXPECT_TRUE(test::eventually([&] { return test::fakeToolEvents(tool, "eof").size() == 1; }));
}

TEST_F(GrokRuntimeManagerTest, ModelsAndEligibility) {
  installGrok(test::withGrokRule(test::grokScript(),
                                 grokRule("initialize", json::array({{{"reply", [] {
                                   auto reply = test::grokInitializeReply();
                                   reply["_meta"].erase("modelState");
                                   return reply;
                                 }()}}, {{"sleepMs", 100}}, {{"notify", "x.ai/models/update"}, {"params", test::grokModelState()}}}))));
  auto m = manager();
  EXPECT_EQ(test::await(pool, m->eligibilitySnapshot("grok-4")), (SubscriptionEligibilitySnapshot{true, std::nullopt, std::nullopt}));
  const auto models = test::await(pool, m->models(false));
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "grok-4");
  EXPECT_EQ(test::await(pool, m->eligibilitySnapshot("GROK-4")).selectedModelInCatalog, false);
  EXPECT_EQ(test::await(pool, m->eligibilitySnapshot(std::nullopt)).selectedModelInCatalog, std::nullopt);
  const auto requestsBefore = test::fakeToolReceived(tool).size();
  test::await(pool, m->models(false));
  EXPECT_EQ(test::fakeToolReceived(tool).size(), requestsBefore);
}

TEST_F(GrokRuntimeManagerTest, AnEmptyCatalogueIsAnError) {
  json reply = test::grokInitializeReply();
  reply["_meta"].erase("modelState");
  installGrok(test::withGrokRule(test::grokScript(), grokRule("initialize", json::array({{{"reply", reply}}}))));
  EXPECT_EQ(failureOf(manager()->models(true)), GrokRuntimeFailure::protocolError("model catalog is empty"));
}

TEST_F(GrokRuntimeManagerTest, RefreshedEligibilityReadsTheAccountAndModels) {
  EXPECT_EQ(test::await(pool, manager()->refreshedEligibilitySnapshot("grok-4", std::nullopt)),
            (SubscriptionEligibilitySnapshot{false, std::nullopt, std::nullopt}));
  installGrok(test::grokScript());
  test::await(pool, manager()->detectCLI(true));
  EXPECT_EQ(test::await(pool, manager()->refreshedEligibilitySnapshot("grok-4", SubscriptionPrewarmHandle{})),
            (SubscriptionEligibilitySnapshot{true, true, true}));
}

TEST_F(GrokRuntimeManagerTest, DisconnectSignsOutAndRemovesTheHome) {
  installGrok(test::grokScript());
  test::await(pool, manager()->accountState(false));
  std::ofstream(root / "grok home" / "auth.json") << "{}";
  test::await(pool, manager()->disconnect());
  EXPECT_EQ(test::fakeToolReceived(tool, "_x.ai/auth/logout").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(root / "grok home"));
  EXPECT_EQ(test::await(pool, manager()->eligibilitySnapshot(std::nullopt)).accountConnected, std::nullopt);

  // Without a tool it still removes the home.
  std::filesystem::remove(tool);
  test::await(pool, manager()->detectCLI(true));
  std::filesystem::create_directories(root / "grok home");
  test::await(pool, manager()->disconnect());
  EXPECT_FALSE(std::filesystem::exists(root / "grok home"));
}

}  // namespace
}  // namespace parlix
