// Model selection and the health refresh on the real preferences manager, the display
// profile with its speed badge, and the consumer rules of the subscription router.
#include "Parlix/AI/AIModelDisplayProfile.h"
#include "Parlix/AI/AIModelSelection.h"
#include "Parlix/AI/SubscriptionRuntimeRouter.h"
#include "Parlix/Shell/NotificationCenter.h"
#include "tests/Parlix/AI/AITestSupport.h"
#include "tests/Parlix/Preferences/PreferencesTestSupport.h"

namespace parlix::test {
namespace {

using Code = AIEnhancementFailureCode;
using Result = AIModelVerificationResult;
using Profile = AIModelDisplayProfile;

class ScriptedService final : public AIProviderServing {
 public:
  awaitable<std::vector<AIModelCatalogEntry>> fetchModelCatalog(AIProvider, std::optional<std::string>,
                                                                std::optional<std::string>) override {
    co_return std::vector<AIModelCatalogEntry>{};
  }
  awaitable<std::vector<std::string>> fetchModels(AIProvider, std::optional<std::string>,
                                                  std::optional<std::string>) override {
    co_return std::vector<std::string>{};
  }
  awaitable<AIKeyVerificationResult> verifyAPIKey(AIProvider, std::string, std::optional<std::string>) override {
    co_return AIKeyVerificationResult::valid();
  }
  awaitable<Result> verifyModel(AIProvider, std::string, std::optional<std::string>, std::optional<std::string>) override {
    co_return Result::valid();
  }
  awaitable<Result> verifyModel(AIProviderConfig config, std::optional<std::string> key,
                                std::optional<std::string> baseURL) override {
    checked.push_back({config.selectedModel, key.value_or("-"), baseURL.value_or("-")});
    if (beforeAnswer) co_await beforeAnswer();
    co_return result;
  }
  Result result = Result::valid("生产调用验证通过");
  std::function<awaitable<void>()> beforeAnswer;
  std::vector<std::array<std::string, 3>> checked;
};

class SelectionTest : public PreferencesFixture {
 protected:
  void SetUp() override {
    manager_ = makeManager();
    run(manager_->updatePreferences(PreferencesEdit([](UserPreferences& p) {
      auto& ai = p.aiEnhancement;
      ai.useAppleFoundationModel = true;
      for (auto config : {AIProviderConfig::make(AIProvider::openAI, "gpt-x", true),
                          AIProviderConfig::make(AIProvider::groq, "llama", true),
                          AIProviderConfig::make(AIProvider::codexSubscription, "gpt-5", true)}) {
        ai.modelConfigs[config.configId().storageKey()] = config;
      }
      ai.providerAccounts["openAI"] = AIProviderAccount{AIProvider::openAI, std::nullopt, "https://proxy.example/v1", {}};
    })));
    keychain_.put(AIProviderAccount::keychainID(AIProvider::openAI), "sk-openai");
  }
  UserPreferences preferences() { return run(manager_->getPreferences()); }
  // Lets the check started by a selection run to its end.
  void settle() {
    for (int i = 0; i < 50; ++i) drain();
  }

  std::unique_ptr<DefaultPreferencesManager> manager_;
  std::shared_ptr<ScriptedService> service_ = std::make_shared<ScriptedService>();
};

TEST_F(SelectionTest, SelectingAModelMakesItTheOnlyOneAndChecksIt) {
  EXPECT_FALSE(run(AIModelSelection::select(AIProvider::openAI, "unknown", *manager_, service_)));
  EXPECT_TRUE(run(AIModelSelection::select(AIProvider::openAI, "gpt-x", *manager_, service_)));
  auto ai = preferences().aiEnhancement;
  EXPECT_EQ(ai.selectedModelIds, (std::set<AIProviderConfigID>{{AIProvider::openAI, "gpt-x"}}));
  EXPECT_TRUE(ai.userEnabled);
  EXPECT_FALSE(ai.useAppleFoundationModel);
  settle();
  ASSERT_EQ(service_->checked.size(), 1u);
  EXPECT_EQ(service_->checked[0], (std::array<std::string, 3>{"gpt-x", "sk-openai", "https://proxy.example/v1"}));
  const auto stored = preferences().aiEnhancement.modelConfigs.at("openAI|gpt-x");
  EXPECT_EQ(stored.lastVerifyStatus, Code::verified);
  EXPECT_EQ(stored.productionValidationVersion, 1);

  EXPECT_TRUE(run(AIModelSelection::select(AIProvider::codexSubscription, "gpt-5", *manager_, service_)));
  EXPECT_EQ(preferences().aiEnhancement.selectedModelIds,
            (std::set<AIProviderConfigID>{{AIProvider::codexSubscription, "gpt-5"}}));
  settle();
  EXPECT_EQ(service_->checked.back()[1], "-");  // subscriptions are checked without a key
}

TEST_F(SelectionTest, ARejectedKeyTakesTheModelOutOfTheSelection) {
  service_->result = Result::invalid("API Key 无效", Code::authFailed);
  EXPECT_TRUE(run(AIModelSelection::select(AIProvider::openAI, "gpt-x", *manager_, service_)));
  settle();
  const auto ai = preferences().aiEnhancement;
  EXPECT_TRUE(ai.selectedModelIds.empty());
  EXPECT_FALSE(ai.modelConfigs.at("openAI|gpt-x").isVerified);
}

TEST_F(SelectionTest, LateResultsOfChangedConfigurationsAreDropped) {
  const auto original = preferences().aiEnhancement.modelConfigs.at("openAI|gpt-x");
  // The account's base URL changes while the check runs.
  service_->beforeAnswer = [this]() -> awaitable<void> {
    co_await manager_->updatePreferences(PreferencesEdit([](UserPreferences& p) {
      p.aiEnhancement.providerAccounts["openAI"].customBaseURL = "https://other.example/v1";
    }));
  };
  service_->result = Result::invalid("HTTP 500", Code::unknown);
  run(AIModelHealthRefresh::refresh(original, *manager_, service_));
  EXPECT_EQ(preferences().aiEnhancement.modelConfigs.at("openAI|gpt-x"), original);

  service_->beforeAnswer = nullptr;
  service_->result = Result::indeterminate("网络不可达：x");
  run(AIModelHealthRefresh::refresh(original, *manager_, service_));
  EXPECT_EQ(preferences().aiEnhancement.modelConfigs.at("openAI|gpt-x"), original);
}

TEST_F(SelectionTest, AnUnreadableKeyIsAnnouncedAndNothingChecked) {
  keychain_.failing.insert(AIProviderAccount::keychainID(AIProvider::openAI));
  std::vector<AppNotification> seen;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      AppNotificationName::aiEnhancementFailed, [&](const AppNotification& n) { seen.push_back(n); },
      NotificationCenter::Delivery::postingThread);
  run(AIModelHealthRefresh::refresh(AIProviderConfig::make(AIProvider::openAI, "gpt-x", true), *manager_, service_));
  EXPECT_TRUE(service_->checked.empty());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen[0].value<std::string>("reason"), "keychain_read_failed");
  EXPECT_EQ(*seen[0].value<std::string>("failedProvider"), "openAI");
  EXPECT_EQ(*seen[0].value<std::string>("failedModel"), "gpt-x");
  EXPECT_FALSE(*seen[0].value<bool>("usedRawASR"));
}

TEST(HealthRefreshTest, CandidatesAreTheDueVerifiedConfigurations) {
  const Date now(std::chrono::hours(1000));
  UserPreferences preferences;
  auto add = [&](AIProvider provider, std::string model, bool verified, std::optional<int64_t> version,
                 std::optional<Date> at) {
    auto c = AIProviderConfig::make(provider, std::move(model), verified, at, {}, {}, version);
    preferences.aiEnhancement.modelConfigs[c.configId().storageKey()] = c;
  };
  add(AIProvider::openAI, "day-old", true, 1, now - std::chrono::seconds(86400));
  add(AIProvider::openAI, "fresh", true, 1, now - std::chrono::seconds(86399));
  add(AIProvider::openAI, "never", true, 1, std::nullopt);
  add(AIProvider::openAI, "unverified", false, std::nullopt, std::nullopt);
  add(AIProvider::openAI, "future", true, 1, now + std::chrono::hours(1));
  add(AIProvider::groq, "old-version", true, 2, now);
  add(AIProvider::anthropic, "no-version", true, std::nullopt, now);
  std::vector<std::string> keys;
  for (const auto& c : AIModelHealthRefresh::candidates(preferences, now)) keys.push_back(c.configId().storageKey());
  EXPECT_EQ(keys, (std::vector<std::string>{"anthropic|no-version", "groq|old-version", "openAI|day-old", "openAI|never"}));
}

TEST(DisplayProfileTest, TheSpeedBadgeComesFromTheBestSource) {
  const AppleChipInfo chip{"Intel Xeon", std::nullopt};
  auto speedHelp = [](const Profile& p) -> std::string {
    if (p.badges.empty() || !p.badges[0].speedLevel) return "none";
    return *p.badges[0].helpKey + " | " + p.badges[0].helpArguments.at(0);
  };
  EXPECT_EQ(speedHelp(Profile::make(AIProvider::openAI, "gpt-5.5", chip, 80.0, 2.0)),
            "最近实测总响应约 %@ 秒（最近 5 次中位数） | 2.00");
  EXPECT_EQ(Profile::make(AIProvider::openAI, "gpt-5.5", chip, 80.0, 2.0).badges[0].speedLevel, Profile::SpeedLevel::fast);
  EXPECT_EQ(speedHelp(Profile::make(AIProvider::ollama, "llama3.2", chip, 79.6, 2.0)), "最近实测约 %@ tok/s | 80");
  EXPECT_EQ(Profile::make(AIProvider::ollama, "llama3.2", chip, 79.6, 2.0).badges[0].speedLevel, Profile::SpeedLevel::fast);
  EXPECT_EQ(speedHelp(Profile::make(AIProvider::openAI, "gpt-5.5", chip, 0.5, 0.0)), "最近实测约 %@ tok/s | 0.5");
  EXPECT_EQ(speedHelp(Profile::make(AIProvider::openAI, "gpt-5.5", chip, std::nullopt, 1000000.0)), "参考约 %@ tok/s | 58");
  EXPECT_EQ(speedHelp(Profile::make(AIProvider::ollama, "llama3.2", chip, std::nullopt, std::nullopt)), "none");
  EXPECT_EQ(speedHelp(Profile::make(AIProvider::deepSeek, "deepseek-chat", chip, std::nullopt, std::nullopt)), "none");
  EXPECT_EQ(Profile::make(AIProvider::deepSeek, "deepseek-chat", chip, std::nullopt, std::nullopt), Profile{});

  const auto opus = Profile::make(AIProvider::anthropic, "  Claude-Opus-4  ", chip, std::nullopt, std::nullopt);
  EXPECT_EQ(opus.summary, "Claude 旗舰档，擅长长程 Agent、知识工作、代码与视觉任务。");
  EXPECT_EQ(opus.badges.back().text, "多模态");

  const auto onDevice = Profile::make(AIProvider::localMLX, "apple-foundation-models", chip, std::nullopt, std::nullopt);
  EXPECT_EQ(onDevice.summary, "适合短句润色与摘要");
  ASSERT_EQ(onDevice.badges.size(), 1u);
  EXPECT_EQ(onDevice.badges[0].text, "内存 1.0G");
  EXPECT_EQ(onDevice.badges[0].displayText(InterfaceLanguage::system), "内存 1.0G");
}

TEST(DisplayProfileTest, FamiliesReferencesAndTags) {
  EXPECT_EQ(Profile::catalogProfile("gpt-6-sol-pro").first, "采用 Pro 推理模式，适合需要更深入分析的复杂任务。");
  EXPECT_EQ(Profile::catalogProfile("gpt-6-sol").first, "兼顾能力与成本，适合日常编程和专业工作。");
  EXPECT_EQ(Profile::catalogProfile("gpt-reserve").first, "快速轻量，适合短消息改写、分类与高频交互。");
  EXPECT_EQ(Profile::catalogProfile("gemini-2.5-flash-lite").first, "Flash-Lite 系列，面向低延迟、高吞吐和成本敏感任务。");
  EXPECT_EQ(Profile::catalogProfile("gemini-2.5-flash").first, "平衡速度与能力，适合规模化 Agent 和多模态任务。");
  EXPECT_EQ(Profile::catalogProfile("parlix-ai-1").second.size(), 0u);

  using R = Profile::ReferenceSpeed;
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::groq, "qwen/qwen3.8-27b"), (R{450, "450+"}));
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::openRouter, "qwen/qwen3.8-27b"), (R{3, "3"}));
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::openRouter, "openai/gpt-5-mini:free"), (R{75, "75"}));
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::anthropic, "gpt-5"), std::nullopt);
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::grokSubscription, "grok-4.7"), (R{61, "59–63"}));
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::xAI, "grok-4.20-0309-non-reasoning"), (R{68.5, "62–75"}));
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::nvidia, "meta/llama-3.1-8b-instruct"), (R{67, "18–135"}));
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::nvidia, "meta/muse-spark-1.3"), std::nullopt);
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::cerebras, "gpt-oss-120b"), (R{3000, "3000"}));
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::cerebras, "GPT-OSS-120B"), std::nullopt);
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::cloudflare, "@cf/zai-org/glm-4.7-flash"), (R{35, "35"}));
  EXPECT_EQ(Profile::referenceSpeed(AIProvider::cloudflare, "z-ai/glm-5.3-flash"), std::nullopt);

  const auto badge = *Profile::measuredResponse(8.5);
  const auto tag = SettingsEngineRowTag::make(badge, InterfaceLanguage::system);
  EXPECT_EQ(tag.indicatorLevel, 1);
  EXPECT_EQ(tag.indicatorTint, SettingsEngineRowTag::Tint::red);
  EXPECT_EQ(tag.accessibilityText, "速度，较慢，5 档中的第 1 档");
  EXPECT_EQ(tag.help, "最近实测总响应约 8.50 秒（最近 5 次中位数）");
  const auto plain = SettingsEngineRowTag::make(Profile::Badge{"多模态", Profile::BadgeTone::modality, {}, {}, {}, {}, {}},
                                                InterfaceLanguage::system);
  EXPECT_EQ(plain.systemImage, "eye");
  EXPECT_EQ(plain.indicatorLevel, std::nullopt);
  EXPECT_EQ(plain.indicatorTint, SettingsEngineRowTag::Tint::secondary);
  EXPECT_EQ(Profile::speedLevel(0), std::nullopt);
  EXPECT_EQ(Profile::speedLevel(6), std::nullopt);
  EXPECT_EQ(Profile::measuredResponse(0), std::nullopt);
}

TEST(ConsumerPolicyTest, SubscriptionsServeOnlySomeFeatures) {
  using K = ConsumerEligibility::Kind;
  EXPECT_TRUE(AIConsumerPolicy::capability(AIConsumer::inputCompletionFollow, AIProviderKind::ollama).isAllowed);
  EXPECT_EQ(AIConsumerPolicy::capability(AIConsumer::inputCompletionFollow, AIProviderKind::codexSubscription),
            ConsumerCapability::denied("input_completion_local_only"));
  EXPECT_EQ(AIConsumerPolicy::capability(AIConsumer::dailyFallbackSearch, AIProviderKind::grokSubscription),
            ConsumerCapability::denied("grok_not_in_fallback"));
  const SubscriptionEligibilitySnapshot missing{false, std::nullopt, std::nullopt};
  EXPECT_EQ(AIConsumerPolicy::resolve(AIConsumer::allModelBenchmark, AIProvider::codexSubscription, missing),
            (ConsumerEligibility{K::notSupported, "codex_not_in_benchmark"}));
  EXPECT_EQ(AIConsumerPolicy::resolve(AIConsumer::dailyLivePrimary, AIProvider::codexSubscription, missing),
            (ConsumerEligibility{K::temporarilyUnavailable, "cli_missing"}));
  EXPECT_EQ(AIConsumerPolicy::resolve(AIConsumer::dailyLivePrimary, AIProvider::grokSubscription,
                                      SubscriptionEligibilitySnapshot{true, std::nullopt, std::nullopt}),
            (ConsumerEligibility{K::eligible, ""}));
}

class ScriptedRuntime final : public SubscriptionAgentRuntime {
 public:
  awaitable<SubscriptionPrewarmHandle> beginEnhancementPrewarm(std::string, std::string, std::optional<std::string>,
                                                               std::optional<std::string>) override {
    co_return SubscriptionPrewarmHandle{};
  }
  awaitable<SubscriptionEligibilitySnapshot> refreshedEligibilitySnapshot(std::optional<std::string>,
                                                                          std::optional<SubscriptionPrewarmHandle>) override {
    co_return SubscriptionEligibilitySnapshot{true, true, false};
  }
  awaitable<RefinexOutput> enhance(std::string, AIEnhancementPromptMessages, int64_t, std::optional<std::string>,
                                   std::optional<std::string>, std::optional<SubscriptionPrewarmHandle>,
                                   DraftCallback) override {
    co_return answer;
  }
  awaitable<void> discardEnhancementPrewarm(SubscriptionPrewarmHandle) override { co_return; }
  RefinexOutput answer;
};

TEST(SubscriptionRouterTest, CleansAnswersAndJoinsTheirLabels) {
  auto& io = mainThreadContext();
  auto runtime = std::make_shared<ScriptedRuntime>();
  AIModelSpeedMeasurements speeds(nullptr);
  SubscriptionRuntimeRouter router([runtime](AIProvider p) -> std::shared_ptr<SubscriptionAgentRuntime> {
    return p == AIProvider::codexSubscription ? runtime : nullptr;
  }, &speeds);
  auto enhance = [&](AIProvider provider) {
    return runSync(io, router.enhance(provider, "gpt-5", {"s", "u", {}, {}, {}}, 1000, "low", std::nullopt, std::nullopt,
                                      AIDraftHandler()));
  };
  runtime->answer = RefinexOutput{"<think>x</think>Done", "<think>x</think>Done", "codex_clean", 42.0, "stop"};
  EXPECT_EQ(enhance(AIProvider::codexSubscription),
            (RefinexOutput{"<think>x</think>Done", "Done", "codex_clean,think_block", 42.0, "stop"}));
  EXPECT_EQ(speeds.recency().size(), 1u);
  runtime->answer = RefinexOutput{"   ", "   ", "none", {}, {}};
  EXPECT_EQ(failureOf([&] { enhance(AIProvider::codexSubscription); }),
            sharedFailure(SharedError::aiEnhancementFailed("AI 返回空内容")));
  EXPECT_EQ(failureOf([&] { enhance(AIProvider::openAI); }), "other: OpenAI 不支持此调用路径");
  EXPECT_EQ(runSync(io, router.eligibilitySnapshot(AIProvider::openAI, std::nullopt, std::nullopt)),
            (SubscriptionEligibilitySnapshot{false, false, false}));
  EXPECT_FALSE(runSync(io, router.supportsAudioInput(AIProvider::grokSubscription, "m")));
}

}  // namespace
}  // namespace parlix::test
