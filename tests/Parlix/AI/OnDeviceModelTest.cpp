// The on-device model: the prompt budget's variants and choices with a scripted token
// counter, the service's retry after an overflow and its completions, and the system's
// own answer that no such model exists here.
#include "Parlix/AI/AppleFoundationModelsPromptBudget.h"
#include "Parlix/AI/AppleFoundationModelsService.h"
#include "tests/Parlix/AI/AITestSupport.h"

namespace parlix::test {
namespace {

using Budget = AppleFoundationModelsPromptBudget;
using Selection = Budget::Selection;

const std::string kTask = "<parlix_task_0a1b2c3d>\nTidy it.\n</parlix_task_0a1b2c3d>\n";
const std::string kRuntime = "<parlix_runtime_context_1111aaaa>\napp: Mail\n</parlix_runtime_context_1111aaaa>\n";
const std::string kContext = "<parlix_context_2222bbbb>\nmemory\n</parlix_context_2222bbbb>\n";
const std::string kInput = "<parlix_input_0a1b2c3d>\nhello world\n</parlix_input_0a1b2c3d>";

AIEnhancementPromptMessages messages(std::string user) {
  return AIEnhancementPromptMessages{"SYS", std::move(user), "high", std::nullopt, "hint"};
}

TEST(PromptBudgetTest, VariantsDropOptionalBlocksAndCarryTheReminder) {
  const auto all = Budget::candidates(messages(kTask + kRuntime + kContext + kInput));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].variant, Budget::Variant::full);
  EXPECT_EQ(all[1].variant, Budget::Variant::withoutRuntimeContext);
  EXPECT_EQ(all[2].variant, Budget::Variant::essential);
  EXPECT_EQ(all[2].messages.user, kTask + std::string(Budget::kTaskReminder) + kInput);
  EXPECT_NE(all[0].messages.user.find(kRuntime + kContext + std::string(Budget::kTaskReminder) + kInput), std::string::npos);
  for (const auto& c : all) {
    EXPECT_EQ(c.messages.reasoningEffort, std::nullopt);
    EXPECT_EQ(c.messages.userInstructionsHint, std::nullopt);
  }
  // Only the context block: full, essential.
  const auto some = Budget::candidates(messages(kTask + kContext + kInput));
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[1].variant, Budget::Variant::essential);
  // A runtime block whose closing tag carries other digits stays put.
  const std::string mismatched = "<parlix_runtime_context_1111aaaa>\nx\n</parlix_runtime_context_9999ffff>\n";
  EXPECT_EQ(Budget::candidates(messages(kTask + mismatched + kInput)).size(), 1u);
  // Without an input block nothing is changed at all.
  const auto plain = Budget::candidates(messages("just text"));
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].messages, messages("just text"));
}

TEST(PromptBudgetTest, ChoosesTheLargestVariantThatLeavesRoom) {
  EXPECT_EQ(Budget::select({4000, 3000, 1000}, 4096, 512), (Selection{1, 3000, 512}));
  EXPECT_EQ(Budget::select({3000, 2000}, 4096, 512), (Selection{0, 3000, 512}));
  EXPECT_EQ(Budget::select({4000, 3900, 3800}, 4096, 512), (Selection{2, 3800, 296}));
  EXPECT_EQ(Budget::select({4081}, 4096, 20), std::nullopt);
  EXPECT_EQ(Budget::select({4000, 4000}, 4096, 512), (Selection{0, 4000, 96}));
  EXPECT_EQ(Budget::select({-5}, 100, 0), (Selection{0, -5, 1}));
  EXPECT_EQ(Budget::select({}, 4096, 10), std::nullopt);

  const auto three = Budget::candidates(messages(kTask + kRuntime + kContext + kInput));
  EXPECT_EQ(Budget::retrySelection(0, three, std::nullopt, 4096, 0), (Selection{2, -1, 1}));
  EXPECT_EQ(Budget::retrySelection(0, three, std::vector<int64_t>{5000, 4500, 900}, 4096, 512), (Selection{2, 900, 512}));
  EXPECT_EQ(Budget::retrySelection(2, three, std::nullopt, 4096, 512), std::nullopt);
  EXPECT_EQ(Budget::retrySelection(0, {three[0]}, std::nullopt, 4096, 512), std::nullopt);
}

class ScriptedSession final : public LanguageModelSession {
 public:
  explicit ScriptedSession(struct ScriptedModel& model) : model_(model) {}
  void prewarm() override;
  awaitable<std::string> respond(std::string prompt, LanguageModelGenerationOptions) override;
  awaitable<void> streamResponse(std::string prompt, LanguageModelGenerationOptions options, Snapshot onSnapshot) override;

 private:
  struct ScriptedModel& model_;
};

struct ScriptedModel final : public SystemLanguageModel {
  bool isAvailable() const override { return available; }
  std::vector<std::string> supportedLanguages() const override { return {"en", "zh"}; }
  bool countsTokens() const override { return counts; }
  int64_t contextSize() const override { return 4096; }
  awaitable<int64_t> instructionsTokenCount(std::string) override { co_return 100; }
  awaitable<int64_t> promptTokenCount(std::string prompt) override {
    co_return static_cast<int64_t>(prompt.size()) * tokensPerByte;
  }
  std::shared_ptr<LanguageModelSession> makeSession(std::string instructions) override {
    sessions.push_back(instructions);
    return std::make_shared<ScriptedSession>(*this);
  }

  bool available = true;
  bool counts = true;
  int64_t tokensPerByte = 1;
  std::vector<std::string> prompts;
  std::vector<std::string> sessions;
  std::vector<std::string> answers = {"Done"};
  std::vector<std::string> snapshots = {"", "Hel", "Hello "};
  std::optional<LanguageModelGenerationError::Case> failFirst;
  int prewarms = 0;
  std::vector<int64_t> limits;
};

void ScriptedSession::prewarm() { ++model_.prewarms; }

awaitable<std::string> ScriptedSession::respond(std::string prompt, LanguageModelGenerationOptions) {
  model_.prompts.push_back(prompt);
  if (model_.failFirst && model_.prompts.size() == 1) throw LanguageModelGenerationError(*model_.failFirst, "overflow");
  co_return model_.answers.at(std::min(model_.prompts.size(), model_.answers.size()) - 1);
}

awaitable<void> ScriptedSession::streamResponse(std::string prompt, LanguageModelGenerationOptions options,
                                                Snapshot onSnapshot) {
  model_.prompts.push_back(prompt);
  model_.limits.push_back(options.maximumResponseTokens.value_or(-1));
  if (model_.failFirst) throw LanguageModelGenerationError(*model_.failFirst, "guard");
  for (const auto& s : model_.snapshots) co_await onSnapshot(s);
}

class OnDeviceServiceTest : public AIFixture {
 protected:
  std::shared_ptr<ScriptedModel> model_ = std::make_shared<ScriptedModel>();
  std::shared_ptr<AppleFoundationModelsService> service_ = AppleFoundationModelsService::create(io_.get_executor(), model_);
};

TEST_F(OnDeviceServiceTest, RewritesWithinTheBudgetAndRetriesOnceAfterAnOverflow) {
  const auto prompt = messages(kTask + kRuntime + kContext + kInput);
  EXPECT_EQ(run(service_->enhanceDetailed("hello world", prompt, 5000, std::nullopt)),
            (RefinexOutput{"Done", "Done", "none", std::nullopt, std::nullopt}));
  EXPECT_EQ(log_->count("token_budget"), 0u);

  model_->failFirst = LanguageModelGenerationError::Case::exceededContextWindowSize;
  model_->prompts.clear();
  model_->answers = {"unused", "{\"text\":\"Short\"}"};
  const auto retried = run(service_->enhanceDetailed("hello world", prompt, 5000, 512));
  EXPECT_EQ(retried.text, "Short");
  EXPECT_EQ(retried.cleanupAction, "json_text");
  ASSERT_EQ(model_->prompts.size(), 2u);
  EXPECT_EQ(model_->prompts[1], kTask + std::string(Budget::kTaskReminder) + kInput);
  EXPECT_EQ(log_->count("[AI-ENH][AppleFM] token_budget variant=full promptTokens="), 1u);
  EXPECT_EQ(log_->count("[AI-ENH][AppleFM] retry reason=context_window variant=essential"), 1u);

  // Without token counts the full prompt goes unmeasured; an overflow of the smallest
  // variant ends the call.
  model_->counts = false;
  model_->prompts.clear();
  EXPECT_EQ(failureOf([&] { run(service_->enhanceDetailed("x", messages(kTask + kInput), 5000, 512)); }),
            sharedFailure(SharedError::aiEnhancementFailed("Apple FM 失败: overflow")));
  EXPECT_EQ(log_->count("token_budget variant=full promptTokens=-1 contextSize=4096 responseReserveTokens=512"), 1u);

  model_->counts = true;
  model_->failFirst.reset();
  model_->tokensPerByte = 100;
  EXPECT_EQ(failureOf([&] { run(service_->enhanceDetailed("x", prompt, 5000, 512)); }),
            sharedFailure(SharedError::aiEnhancementFailed(
                "Apple FM prompt exceeds the context window after compacting optional context")));
  model_->tokensPerByte = 1;
  model_->answers = {"  \n"};
  model_->prompts.clear();
  EXPECT_EQ(failureOf([&] { run(service_->enhance("x", prompt, 5000)); }),
            sharedFailure(SharedError::aiEnhancementFailed("Apple FM 返回空内容")));
}

TEST_F(OnDeviceServiceTest, CompletionsUseAPrewarmedSessionOnce) {
  service_->prewarmInputCompletion("INS");
  drainQueued();
  EXPECT_EQ(model_->prewarms, 1);
  const auto first = run(service_->completeInputCompletion("p", "INS", 0));
  EXPECT_EQ(first.text, "Hello ");
  EXPECT_EQ(model_->limits, std::vector<int64_t>{1});
  EXPECT_EQ(model_->sessions, std::vector<std::string>{"INS"});  // the prewarmed one
  run(service_->completeInputCompletion("p", "INS", 5));
  EXPECT_EQ(model_->sessions, (std::vector<std::string>{"INS", "INS"}));  // a new one

  model_->failFirst = LanguageModelGenerationError::Case::guardrailViolation;
  EXPECT_EQ(failureOf([&] { run(service_->completeInputCompletion("p", "INS", 5)); }),
            sharedFailure(SharedError::aiEnhancementFailed("Apple FM input completion failed: guardrail")));
  EXPECT_EQ(log_->count("[IC] apple_engine_failed reason=guardrail"), 1u);
  model_->failFirst.reset();
  model_->snapshots = {" ", "  "};
  EXPECT_EQ(failureOf([&] { run(service_->completeInputCompletion("p", "INS", 5)); }),
            sharedFailure(SharedError::aiEnhancementFailed("Apple FM returned empty input completion")));
}

TEST_F(OnDeviceServiceTest, ThisSystemHasNoOnDeviceModel) {
  auto service = AppleFoundationModelsService::create(io_.get_executor(), SystemLanguageModel::systemDefault());
  EXPECT_FALSE(service->isAvailable(""));
  EXPECT_EQ(failureOf([&] { run(service->enhance("x", messages(kInput), 1000)); }),
            sharedFailure(SharedError::aiEnhancementFailed("Apple FM unavailable on this device")));
  EXPECT_EQ(failureOf([&] { run(service->completeInputCompletion("p", "i", 5)); }),
            sharedFailure(SharedError::aiEnhancementFailed("Apple FM unavailable on this device")));
  EXPECT_TRUE(service_->isAvailable("zh"));
  EXPECT_FALSE(service_->isAvailable("fr"));
}

}  // namespace
}  // namespace parlix::test
