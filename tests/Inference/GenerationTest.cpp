// Sampling, the generation loop and a loaded language model streaming text.
#include "Inference/LM/Generation.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"
#include "Inference/LM/LanguageModel.h"
#include "Inference/LM/Sampler.h"
#include "tests/Inference/InferenceTestSupport.h"

namespace parlix::inference {
namespace {

using Ids = std::vector<int32_t>;

SamplingParameters sampling(float temperature, float topP = 1.0f, int topK = 0, float minP = 0.0f) {
  SamplingParameters p;
  p.temperature = temperature;
  p.topP = topP;
  p.topK = topK;
  p.minP = minP;
  return p;
}

GenerateParameters limit(int maxTokens, int prefillStep = 512) {
  GenerateParameters p;
  p.maxTokens = maxTokens;
  p.prefillStepSize = prefillStep;
  return p;
}

TEST(SamplerTest, PenalisesRecentTokensOnceEach) {
  SamplingParameters params;
  params.repetitionPenalty = 2.0f;
  params.repetitionContextSize = 3;
  Sampler sampler(4, params);
  float logits[4] = {3.0f, -1.0f, 2.9f, 2.0f};
  // Token 0 is outside the 3-token window; 2 appears twice but is penalised once; 1 is negative.
  EXPECT_EQ(sampler.sample(logits, Ids{0, 2, 1, 2}), 0);
  EXPECT_FLOAT_EQ(logits[0], 3.0f);
  EXPECT_FLOAT_EQ(logits[1], -2.0f);
  EXPECT_FLOAT_EQ(logits[2], 1.45f);
  EXPECT_FLOAT_EQ(logits[3], 2.0f);
}

TEST(SamplerTest, FiltersLeaveOnlyTheirCandidates) {
  const struct {
    const char* name;
    SamplingParameters params;
    std::vector<int32_t> allowed;
  } kCases[] = {
      {"top-k 1 is greedy", sampling(5.0f, 1.0f, 1), {2}},
      {"small top-p keeps the top token", sampling(1.0f, 0.1f), {2}},
      {"top-p 0.75 keeps the first two", sampling(1.0f, 0.75f), {2, 0}},
      {"min-p drops tokens below a third of the top", sampling(1.0f, 1.0f, 0, 0.35f), {2, 0}},
      {"top-k 2", sampling(1.0f, 1.0f, 2), {2, 0}},
  };
  // Probabilities 0.3, 0.05, 0.5, 0.15.
  const float base[4] = {std::log(0.3f), std::log(0.05f), std::log(0.5f), std::log(0.15f)};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SamplingParameters params = c.params;
    params.seed = 9;
    Sampler sampler(4, params);
    std::set<int32_t> seen;
    for (int i = 0; i < 400; ++i) {
      float logits[4];
      std::copy(base, base + 4, logits);
      seen.insert(sampler.sample(logits, {}));
    }
    EXPECT_EQ(seen, std::set<int32_t>(c.allowed.begin(), c.allowed.end()));
  }
}

TEST(SamplerTest, SamplesInProportionAndReproducesWithASeed) {
  const float base[3] = {std::log(0.5f), std::log(0.3f), std::log(0.2f)};
  auto run = [&](uint64_t seed) {
    SamplingParameters params = sampling(1.0f);
    params.seed = seed;
    Sampler sampler(3, params);
    std::vector<int32_t> picks;
    for (int i = 0; i < 20000; ++i) {
      float logits[3] = {base[0], base[1], base[2]};
      picks.push_back(sampler.sample(logits, {}));
    }
    return picks;
  };
  const auto picks = run(42);
  EXPECT_EQ(picks, run(42));
  for (int t = 0; t < 3; ++t)
    EXPECT_NEAR(double(std::count(picks.begin(), picks.end(), t)) / 20000.0, std::exp(double(base[t])), 0.015) << t;
  Sampler greedy(3, {});
  float tie[3] = {1.0f, 1.0f, 0.5f};
  EXPECT_EQ(greedy.sample(tie, {}), 0);
}

struct LoopFixture : testing::Test {
  std::unique_ptr<Qwen3Model> model = Qwen3Model::load(test::fixture("qwen3-f32"));
  Ids prompt = nlohmann::json::parse(test::readFile(test::fixture("qwen3-f32") / "reference.json"))["prompts"][2].get<Ids>();
  Workspace ws = model->newWorkspace(32);
  KvCache cache = model->newCache();

  // The greedy next token after the prompt, from the NumPy reference.
  int32_t referenceNext() {
    const std::string bytes = test::readFile(test::fixture("qwen3-f32") / "reference_logits.bin");
    const size_t vocab = 320, before = (1 + 7) * vocab;
    const auto* last = reinterpret_cast<const float*>(bytes.data()) + before + (prompt.size() - 1) * vocab;
    return int32_t(std::max_element(last, last + vocab) - last);
  }
};

TEST_F(LoopFixture, GeneratesGreedilyUntilTheLengthLimit) {
  Ids tokens;
  const auto info = generate(*model, cache, ws, prompt, limit(5, 16), {},
                             [&](int32_t t) { tokens.push_back(t); return true; });
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0], referenceNext());
  EXPECT_EQ(info.stopReason, StopReason::length);
  EXPECT_EQ(info.promptTokens, 70);
  EXPECT_EQ(info.generatedTokens, 5);
  EXPECT_EQ(cache.offset(), 70 + 4);  // the last token is reported, not fed
}

TEST_F(LoopFixture, StopsAtStopTokensCallbacksAndCancellation) {
  const Ids stop{referenceNext()};
  auto info = generate(*model, cache, ws, prompt, limit(5), stop, [](int32_t) { return true; });
  EXPECT_EQ(info.stopReason, StopReason::stop);
  EXPECT_EQ(info.generatedTokens, 0);

  cache = model->newCache();
  info = generate(*model, cache, ws, prompt, limit(5), {}, [](int32_t) { return false; });
  EXPECT_EQ(info.stopReason, StopReason::callback);
  EXPECT_EQ(info.generatedTokens, 1);

  cache = model->newCache();
  std::atomic<bool> cancel{false};
  EXPECT_THROW(generate(*model, cache, ws, prompt, limit(5), {}, [&](int32_t) { cancel = true; return true; }, &cancel),
               InferenceCancelled);
  EXPECT_EQ(cache.offset(), 70);
  EXPECT_THROW(generate(*model, cache, ws, {}, {}, {}, nullptr), InferenceError);
}

TEST(LanguageModelTest, StreamsTextThatDecodesToTheGeneratedTokens) {
  const auto lm = LanguageModel::load(test::fixture("qwen3-q4"));
  EXPECT_EQ(lm->stopTokens(), (Ids{300, 302}));  // config.json and generation_config.json
  const Ids prompt = lm->tokenizer().encode("<|im_start|>user\n你好 hello world<|im_end|>\n<|im_start|>assistant\n");
  EXPECT_EQ(prompt.front(), 301);
  auto run = [&] {
    KvCache cache = lm->model().newCache();
    Ids tokens;
    std::string text;
    GenerateParameters params = limit(40);
    params.sampling = sampling(0.9f, 0.95f, 50);
    params.sampling.repetitionPenalty = 1.1f;
    params.sampling.seed = 7;
    lm->generate(prompt, cache, params, [&](const GenerationChunk& c) {
      if (tokens.empty() || tokens.back() != c.token || !c.text.empty()) tokens.push_back(c.token);
      text += c.text;
      return true;
    });
    return std::make_pair(tokens, text);
  };
  const auto [tokens, text] = run();
  EXPECT_FALSE(tokens.empty());
  EXPECT_EQ(text, lm->tokenizer().decode(tokens, true));
  EXPECT_EQ(run().second, text);
}

}  // namespace
}  // namespace parlix::inference
