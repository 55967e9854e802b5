// Token estimates, the short-text rule, the token ceiling, model capabilities, context
// relevance, the local input classifier and reasoning-block removal.
#include <gtest/gtest.h>

#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"
#include "Shared/AIEnhancement/AIEnhancementShortTextDetector.h"
#include "Shared/AIEnhancement/ContextRelevanceGate.h"
#include "Shared/AIEnhancement/LocalMLXInputClassifier.h"

namespace parlix {
namespace {

TEST(GatesTest, TokenEstimatesAndShortText) {
  using D = AIEnhancementShortTextDetector;
  const struct {
    const char* text;
    int64_t tokens;
  } kEstimates[] = {{"四个汉字", 4}, {"hello world", 3}, {"hello 你好", 4}, {"", 0}, {"  \n\t ", 0}, {"שלום", 4}};
  for (const auto& c : kEstimates) EXPECT_EQ(D::approximateTokenCount(c.text), c.tokens) << c.text;
  EXPECT_TRUE(D::isShort("一二三四五"));
  EXPECT_FALSE(D::isShort("一二三四五六"));
  EXPECT_TRUE(D::isShort("abcdefghij klmnopqrst"));  // twenty letters
  EXPECT_FALSE(D::isShort("abcdefghij klmnopqrstu"));
  EXPECT_TRUE(D::isShort("  \n", 0));
  EXPECT_FALSE(D::isShort("a", 0));
  for (const auto& [n, max] : std::vector<std::pair<int64_t, int64_t>>{{-5, 96}, {0, 96}, {16, 96}, {17, 98}, {1000, 2064}}) {
    EXPECT_EQ(AIEnhancementTokenBudget::maximum(n), max) << n;
  }
  EXPECT_EQ(AIEnhancementOutputLength::maximum(0), 256);
  EXPECT_EQ(AIEnhancementOutputLength::maximum(128), 256);
  EXPECT_EQ(AIEnhancementOutputLength::maximum(129), 258);
  EXPECT_EQ(AIEnhancementOutputLength::maximum(-3), 256);
}

TEST(GatesTest, ModelCapabilities) {
  const struct {
    const char* id;
    bool text, audio;
  } kCases[] = {{"gpt-4o", true, false},        {"Whisper-large", false, false}, {"text-EMBED-3", false, false},
                {"openai/TTS-1", false, false}, {"gemini-2.5-flash", true, true}, {"gemini-embedding", false, false},
                {"qwen-omni", true, true},      {"gpt-audio", true, true},       {"flux-pro", false, false}};
  for (const auto& c : kCases) {
    EXPECT_EQ(AIModelCapability::isTextCapable(c.id), c.text) << c.id;
    EXPECT_EQ(AIModelCapability::isAudioInputCapable(c.id), c.audio) << c.id;
  }
}

TEST(GatesTest, RelevanceOfCapturedContext) {
  using G = ContextRelevanceGate;
  using R = G::Reason;
  EXPECT_EQ(G::evaluate("anything here at all", "  \n"), (G::Verdict{false, 0, R::emptyCandidate}));
  EXPECT_EQ(G::evaluate("anything here at all", "[label text]   ").reason, R::emptyCandidate);
  EXPECT_EQ(G::evaluate("fix the bug", "whatever"), (G::Verdict{true, 0, R::insufficientQuery}));
  EXPECT_EQ(G::evaluate("MemoryGraph", "x").reason, R::insufficientQuery);  // memorygraph, memory, graph
  EXPECT_EQ(G::evaluate("MemoryGraph render", "the graph").reason, R::pass);
  // Fifty terms with one found pass; fifty-one do not.
  auto words = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "w" + std::string(1, static_cast<char>('a' + i / 26)) + std::string(1, static_cast<char>('a' + i % 26)) + " ";
    return t;
  };
  const auto fifty = G::evaluate(words(50), "this mentions WAA only");
  EXPECT_TRUE(fifty.passed);
  EXPECT_DOUBLE_EQ(fifty.score, 0.02);
  EXPECT_EQ(G::evaluate(words(51), "this mentions waa only").reason, R::belowThreshold);
  // East-Asian text counts overlapping pairs; a single character adds nothing.
  EXPECT_EQ(G::evaluate("明天开会讨论预算", "预算的表格").reason, R::pass);
  EXPECT_EQ(G::evaluate("明天开会讨论预算", "天气很好").reason, R::belowThreshold);
  EXPECT_EQ(kContextRelevanceReasonTable.raw(R::belowThreshold), "below_threshold");
  EXPECT_EQ(kContextRelevanceReasonTable.parse("Pass"), std::nullopt);
}

TEST(GatesTest, LocalInputClassification) {
  using C = LocalMLXInputClassifier;
  using A = LocalMLXClassifierDecision::Action;
  const struct {
    const char* input;
    A action;
    std::optional<std::string> reason;
  } kCases[] = {{"  \n ", A::passthrough, "empty_input"},      {"?! ¥ + … ", A::passthrough, "punctuation_only"},
                {"a b c d e f g", A::passthrough, "extreme_short"}, {"abcdefgh", A::enhance, std::nullopt},
                {"你好", A::passthrough, "extreme_short"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    const auto d = C::classify(c.input, std::nullopt);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.passthroughReason, c.reason);
    if (c.action == A::passthrough) {
      EXPECT_EQ(d.maxTokens, 32);
    }
  }
  EXPECT_EQ(C::classify(" ", "translate it").estimatedInputTokens, 0);
  const auto pass = C::classify("hi 你好 ok", "请翻译");
  EXPECT_TRUE(pass.translationMode);
  EXPECT_TRUE(pass.mixedScript);
  const struct {
    int64_t tokens;
    bool mixed;
    int64_t max;
  } kTokens[] = {{0, false, 32}, {0, true, 42}, {1, false, 34}, {10, false, 47}, {100, true, 237}, {490, false, 767}, {491, false, 768}, {5000, false, 768}};
  for (const auto& c : kTokens) EXPECT_EQ(C::adaptiveMaxTokens(c.tokens, c.mixed), c.max) << c.tokens;
  EXPECT_TRUE(C::isTranslationIntent("Please TRANSLATE this"));
  EXPECT_TRUE(C::isTranslationIntent("traducir al inglés"));
  EXPECT_FALSE(C::isTranslationIntent(std::nullopt));
  EXPECT_FALSE(C::isTranslationIntent("Перевод"));  // the keyword is the lower-case form
  EXPECT_FALSE(C::isMixedScript("这是一个很长很长的中文句子写在这里 ok"));
  EXPECT_TRUE(C::isMixedScript("这是中文 and this is English"));
  EXPECT_FALSE(C::isMixedScript("12345 !!!"));
}

TEST(GatesTest, ReasoningBlocksAreRemoved) {
  const struct {
    const char* output;
    const char* cleaned;
  } kCases[] = {{"a<think>b<THINK>c</think>d</Think>e", "ae"}, {"answer <think>unfinished", "answer"},
                {"reasoning</think>answer", "reasoninganswer"},  {"  plain text \n", "plain text"},
                {"<think>\nplan\n</think>\n\nHello", "Hello"},  {"x</think></think>y", "xy"}};
  for (const auto& c : kCases) EXPECT_EQ(LocalMLXOutputCleaning::stripThinkBlocks(c.output), c.cleaned) << c.output;
}

}  // namespace
}  // namespace parlix
