// The Grok rewrite: cold and prewarmed sessions, the process retired after each turn,
// drafts, timing lines and failures.
#include <mutex>

#include "GrokRuntime/GrokRuntimeManager.h"
#include "tests/GrokRuntime/GrokTestSupport.h"

namespace parlix {
namespace {

using test::grokRule;
using test::json;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GrokEnhancementTest : public test::GrokFixture {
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
  RefinexOutput enhance(std::optional<SubscriptionPrewarmHandle> handle = std::nullopt,
                        const std::string& model = "grok-4", const std::string& system = "rewrite",
                        std::optional<std::string> effort = "high", int64_t timeoutMs = 10000) {
    AIEnhancementPromptMessages messages{system, "你好 world", std::nullopt, std::vector<uint8_t>{1, 2}, "hint"};
    return test::await(pool, manager()->enhance(model, messages, timeoutMs, effort, "priority", handle,
                                                drafts.callback()));
  }
  GrokRuntimeFailure enhanceFailure(const std::string& model = "grok-4", int64_t timeoutMs = 10000) {
    try {
      enhance(std::nullopt, model, "rewrite", "high", timeoutMs);
    } catch (const GrokRuntimeFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "no failure";
    return GrokRuntimeFailure::cliMissing();
  }
  SubscriptionPrewarmHandle prewarm(const std::string& model, const std::string& system,
                                    std::optional<std::string> effort) {
    return test::await(pool, manager()->beginEnhancementPrewarm(model, system, effort, std::nullopt));
  }
  std::string timingLine() {
    const auto lines = log->matching("enhancement_timing model=");
    return lines.empty() ? std::string() : lines.back();
  }
  std::size_t agentLaunches() {
    std::size_t count = 0;
    for (const auto& launch : test::fakeToolEvents(tool, "launch")) count += launch["argv"].back() == "stdio";
    return count;
  }

  GrokRuntimeManagerOptions options;
  std::shared_ptr<GrokRuntimeManager> manager_;
  test::DraftLog drafts;
};

TEST_F(GrokEnhancementTest, AColdRewriteRunsOnAProcessOfItsOwnAndRetiresIt) {
  installGrok(test::grokScript());
  const auto output = enhance();
  EXPECT_EQ(output, (RefinexOutput{"Hello", "Hello", "none", std::nullopt, std::nullopt}));
  EXPECT_EQ(drafts.drafts, (std::vector<std::string>{"Hel", "Hello"}));
  const auto timing = timingLine();
  EXPECT_TRUE(contains(timing, "enhancement_timing model=grok-4 effort=high sessionSource=cold systemChars=7 "
                               "userChars=8 outputChars=5 runtimeMs="))
      << timing;
  EXPECT_TRUE(contains(timing, " prewarmWaitMs=0 prewarmLeadMs=0 firstDraftMs="));
  EXPECT_TRUE(contains(timing, " outcome=completed"));
  EXPECT_EQ(log->count("prewarm prewarmOutcome="), 0u);
  // Launched with the system prompt and effort; no audio or hint reached the tool.
  EXPECT_EQ(test::fakeToolReceived(tool, "initialize").at(0)["params"]["_meta"]["systemPromptOverride"], "rewrite");
  EXPECT_EQ(test::fakeToolReceived(tool, "session/prompt").at(0)["params"]["prompt"],
            json::array({{{"type", "text"}, {"text", "你好 world"}}}));
  EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(root / "grok home" / "sessions"));
  enhance();
  EXPECT_EQ(agentLaunches(), 2u);
}

TEST_F(GrokEnhancementTest, APrewarmedSessionServesTheRewrite) {
  installGrok(test::grokScript());
  const auto handle = prewarm("grok-4", "rewrite", "ultra");
  EXPECT_EQ(log->count("prewarm prewarmOutcome=started model=grok-4"), 1u);
  enhance(handle, "grok-4", "rewrite", "High");
  EXPECT_EQ(log->count("prewarm prewarmOutcome=ready model=grok-4 runtimeMs="), 1u);
  EXPECT_EQ(log->count("prewarm prewarmOutcome=hit model=grok-4 prewarmWaitMs="), 1u);
  EXPECT_TRUE(contains(timingLine(), "sessionSource=prewarmed "));
  EXPECT_EQ(agentLaunches(), 1u);
  // The handle is spent.
  enhance(handle);
  EXPECT_EQ(log->count("prewarm prewarmOutcome=mismatch reason=stale_handle"), 1u);
}

TEST_F(GrokEnhancementTest, APrewarmThatDiffersIsRetiredAndTheRewriteRunsCold) {
  const struct {
    const char* model;
    const char* system;
    std::optional<std::string> effort;
    std::optional<std::string> reason;
  } kCases[] = {
      {"grok-3-mini", "other", "high", "model_changed"},
      {"grok-4", "other", "high", "system_changed"},
      {"grok-4", "rewrite", std::nullopt, "effort_changed"},
      {"grok-4", "rewrite", "max", std::nullopt},
  };
  installGrok(test::grokScript());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason.value_or("match"));
    const auto handle = prewarm(c.model, c.system, c.effort);
    enhance(handle);
    if (c.reason) {
      EXPECT_EQ(log->count("prewarm prewarmOutcome=mismatch reason=" + *c.reason), 1u);
      EXPECT_TRUE(contains(timingLine(), "sessionSource=cold "));
    } else {
      EXPECT_TRUE(contains(timingLine(), "sessionSource=prewarmed "));
    }
  }
  // Absent and unrecognised efforts both mean none, so they match.
  const auto handle = prewarm("grok-4", "rewrite", std::nullopt);
  enhance(handle, "grok-4", "rewrite", "extreme");
  EXPECT_TRUE(contains(timingLine(), "sessionSource=prewarmed "));
}

TEST_F(GrokEnhancementTest, PrewarmsAreReplacedAndDiscarded) {
  installGrok(test::grokScript());
  const auto first = prewarm("grok-4", "rewrite", "high");
  const auto second = prewarm("grok-4", "rewrite", "high");
  EXPECT_EQ(log->count("prewarm prewarmOutcome=replaced"), 1u);
  test::await(pool, manager()->discardEnhancementPrewarm(first));
  EXPECT_EQ(log->count("discarded"), 0u);
  test::await(pool, manager()->shutdownIfIdle());  // a pending prewarm keeps it running
  test::await(pool, manager()->discardEnhancementPrewarm(second));
  EXPECT_EQ(log->count("prewarm prewarmOutcome=discarded"), 1u);
  // Both processes were retired and nothing runs any more.
  EXPECT_TRUE(test::eventually([&] { return test::fakeToolEvents(tool, "eof").size() == agentLaunches(); }));
}

TEST_F(GrokEnhancementTest, FailedRewritesLogTheirOutcome) {
  {
    SCOPED_TRACE("an empty reply");
    installGrok(test::withGrokRule(test::grokScript(),
                                   grokRule("session/prompt", json::array({{{"reply", {{"stopReason", "end_turn"}}}}}))));
    EXPECT_EQ(enhanceFailure(), GrokRuntimeFailure::protocolError("authoritative_final_missing"));
    const auto timing = timingLine();
    EXPECT_TRUE(contains(timing, " firstDraftMs=none ")) << timing;
    EXPECT_TRUE(contains(timing, " outcome=failed"));
    EXPECT_FALSE(contains(timing, "outputChars"));
    EXPECT_TRUE(drafts.drafts.empty());
  }
  {
    SCOPED_TRACE("a model the subscription does not offer");
    EXPECT_EQ(enhanceFailure("grok-9"), GrokRuntimeFailure::modelUnavailable());
    EXPECT_TRUE(contains(timingLine(), "effort=high sessionSource=cold systemChars=7 userChars=8 totalMs="));
    EXPECT_TRUE(contains(timingLine(), " outcome=prepare_failed"));
  }
  {
    SCOPED_TRACE("a prompt that runs past its time");
    installGrok(test::withGrokRule(
        test::withGrokRule(test::grokScript(),
                           grokRule("session/cancel",
                                    json::array({{{"send", {{"jsonrpc", "2.0"}, {"id", "$last:session/prompt"},
                                                            {"result", {{"stopReason", "cancelled"}}}}}}}))),
        grokRule("session/prompt", json::array({test::grokChunk("半")}))));
    EXPECT_EQ(enhanceFailure("grok-4", 200), GrokRuntimeFailure::interrupted());
    EXPECT_TRUE(contains(timingLine(), " outcome=failed"));
  }
  // Every turn retired its process, and nothing is left in flight.
  test::await(pool, manager()->shutdownIfIdle());
  EXPECT_TRUE(test::eventually([&] { return test::fakeToolEvents(tool, "eof").size() == agentLaunches(); }));
}

}  // namespace
}  // namespace parlix
