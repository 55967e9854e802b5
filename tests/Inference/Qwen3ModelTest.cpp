// The Qwen3 decoder against logits computed by an independent NumPy forward pass.
#include "Inference/LM/Qwen3Model.h"

#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"
#include "tests/Inference/InferenceTestSupport.h"

namespace parlix::inference {
namespace {

using Ids = std::vector<int32_t>;

struct Reference {
  std::vector<Ids> prompts;
  std::vector<std::vector<float>> logits;  // per prompt: tokens × vocab
  int vocab = 0;
};

Reference loadReference(const std::filesystem::path& dir) {
  const auto j = nlohmann::json::parse(test::readFile(dir / "reference.json"));
  Reference ref;
  ref.vocab = j["vocab"].get<int>();
  ref.prompts = j["prompts"].get<std::vector<Ids>>();
  const std::string bytes = test::readFile(dir / "reference_logits.bin");
  size_t at = 0;
  for (const auto& p : ref.prompts) {
    std::vector<float> l(p.size() * size_t(ref.vocab));
    std::memcpy(l.data(), bytes.data() + at, l.size() * sizeof(float));
    at += l.size() * sizeof(float);
    ref.logits.push_back(std::move(l));
  }
  return ref;
}

// Largest difference over one position, relative to that position's largest logit.
double positionError(const float* got, const float* expected, int vocab) {
  double err = 0, scale = 1e-6;
  for (int i = 0; i < vocab; ++i) {
    err = std::max(err, double(std::fabs(got[i] - expected[i])));
    scale = std::max(scale, double(std::fabs(expected[i])));
  }
  return err / scale;
}

// Tolerances, relative to the largest logit of a position. Float weights: the runtime
// keeps keys and values in f16 and sums in f32 (measured 3e-4). Quantised weights, against
// their dequantised reference: activations are also rounded to int8 per block of 32
// before the integer products (measured 1.7e-2).
const struct ModelCase {
  const char* folder;
  double tolerance;
} kModels[] = {{"qwen3-f32", 1e-3}, {"qwen3-bf16", 1e-3}, {"qwen3-q4", 3e-2}, {"qwen3-q8", 3e-2}};

std::vector<CpuFeatures> kernelChoices() {
  std::vector<CpuFeatures> out{CpuFeatures::portable()};
  if (CpuFeatures::detected().hasAvx2Fma()) out.push_back(CpuFeatures::detected());
  return out;
}

TEST(Qwen3ModelTest, MatchesTheReferenceOnEveryPosition) {
  ThreadPool pool(4);
  for (const auto& m : kModels) {
    const Reference ref = loadReference(test::fixture(m.folder));
    for (const CpuFeatures& cpu : kernelChoices()) {
      const auto model = Qwen3Model::load(test::fixture(m.folder), pool, BufferPool::shared(), cpu);
      SCOPED_TRACE(testing::Message() << m.folder << " " << model->kernels().name);
      for (size_t p = 0; p < ref.prompts.size(); ++p) {
        const Ids& prompt = ref.prompts[p];
        KvCache cache = model->newCache();
        Workspace ws = model->newWorkspace(int(prompt.size()), true);
        const float* logits = model->forward(prompt, cache, ws, Qwen3Model::Logits::all);
        EXPECT_EQ(cache.offset(), int(prompt.size()));
        for (size_t t = 0; t < prompt.size(); ++t) {
          const float* expected = ref.logits[p].data() + t * size_t(ref.vocab);
          const float* got = logits + t * size_t(ref.vocab);
          ASSERT_LE(positionError(got, expected, ref.vocab), m.tolerance) << "prompt " << p << " position " << t;
        }
      }
    }
  }
}

TEST(Qwen3ModelTest, ChunkedPrefillAndSingleStepsMatchTheReference) {
  for (const auto& m : kModels) {
    SCOPED_TRACE(m.folder);
    const Reference ref = loadReference(test::fixture(m.folder));
    const auto model = Qwen3Model::load(test::fixture(m.folder));
    const Ids& prompt = ref.prompts[2];
    KvCache cache = model->newCache();
    Workspace ws = model->newWorkspace(16);  // 60 tokens: four batches, the last one short
    const float* logits = model->forward(std::span(prompt).first(60), cache, ws, Qwen3Model::Logits::last);
    EXPECT_LE(positionError(logits, ref.logits[2].data() + 59 * size_t(ref.vocab), ref.vocab), m.tolerance);
    for (size_t t = 60; t < prompt.size(); ++t) {
      logits = model->forward(std::span(prompt).subspan(t, 1), cache, ws, Qwen3Model::Logits::last);
      EXPECT_LE(positionError(logits, ref.logits[2].data() + t * size_t(ref.vocab), ref.vocab), m.tolerance) << t;
    }
    EXPECT_EQ(cache.offset(), 70);
  }
}

TEST(Qwen3ModelTest, CopiedAndTrimmedCachesContinueCorrectly) {
  const Reference ref = loadReference(test::fixture("qwen3-f32"));
  const auto model = Qwen3Model::load(test::fixture("qwen3-f32"));
  const Ids& prompt = ref.prompts[2];
  const double tol = kModels[0].tolerance;
  auto expectAt = [&](const float* logits, size_t t) {
    EXPECT_LE(positionError(logits, ref.logits[2].data() + t * size_t(ref.vocab), ref.vocab), tol) << t;
  };
  Workspace ws = model->newWorkspace(32);
  KvCache original = model->newCache();
  model->forward(std::span(prompt).first(50), original, ws, Qwen3Model::Logits::none);

  // A snapshot that a later request copies, rolls back and extends.
  KvCache restored = original.copy();
  EXPECT_EQ(restored.trim(8), 8);
  expectAt(model->forward(std::span(prompt).subspan(42, 28), restored, ws, Qwen3Model::Logits::last), 69);

  // The snapshot itself is untouched: it continues from its own 50 positions.
  EXPECT_EQ(original.offset(), 50);
  expectAt(model->forward(std::span(prompt).subspan(50, 1), original, ws, Qwen3Model::Logits::last), 50);
}

TEST(Qwen3ModelTest, CancellationLeavesTheCacheAtWholeTokens) {
  const Reference ref = loadReference(test::fixture("qwen3-f32"));
  const auto model = Qwen3Model::load(test::fixture("qwen3-f32"));
  const Ids& prompt = ref.prompts[2];
  Workspace ws = model->newWorkspace(4);
  std::atomic<bool> cancel{true};
  KvCache cache = model->newCache();
  model->forward(std::span(prompt).first(10), cache, ws, Qwen3Model::Logits::none);
  EXPECT_THROW(model->forward(std::span(prompt).subspan(10, 20), cache, ws, Qwen3Model::Logits::last, &cancel),
               InferenceCancelled);
  EXPECT_EQ(cache.offset(), 10);

  // Cancelled at an arbitrary layer of an arbitrary batch: every layer is back where it was.
  std::mt19937 rng(1);
  for (int round = 0; round < 40; ++round) {
    cancel = false;
    std::thread setter([&, delay = std::uniform_int_distribution<int>(0, 400)(rng)] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      cancel = true;
    });
    try {
      model->forward(std::span(prompt).subspan(10, 40), cache, ws, Qwen3Model::Logits::last, &cancel);
      EXPECT_EQ(cache.offset(), 50);
      cache.trim(40);
    } catch (const InferenceCancelled&) {
    }
    setter.join();
    for (const auto& layer : cache.layers) ASSERT_EQ(layer.offset(), 10);
  }
  const float* logits = model->forward(std::span(prompt).subspan(10, 5), cache, ws, Qwen3Model::Logits::last);
  EXPECT_LE(positionError(logits, ref.logits[2].data() + 14 * size_t(ref.vocab), ref.vocab), kModels[0].tolerance);
  EXPECT_NE(test::errorOf([&] { model->forward(Ids{320}, cache, ws, Qwen3Model::Logits::last); }).find("outside the vocabulary"),
            std::string::npos);
}

TEST(Qwen3ModelTest, RefusesFoldersThatDoNotMatchTheirConfig) {
  const auto source = test::fixture("qwen3-f32");
  const auto config = nlohmann::json::parse(test::readFile(source / "config.json"));
  const struct {
    const char* name;
    const char* key;
    nlohmann::json value;
    const char* expected;
  } kCases[] = {
      {"wider than the weights", "hidden_size", 32, "model.embed_tokens.weight: shape [320, 64], expected [320, 32]"},
      {"more layers than stored", "num_hidden_layers", 3, "missing tensor model.layers.2."},
      {"other architecture", "model_type", "llama", "model_type \"llama\" is not supported"},
      {"heads not grouped evenly", "num_key_value_heads", 3, "not a multiple"},
      {"unknown rope scaling", "rope_scaling", {{"rope_type", "dynamic"}, {"factor", 2.0}}, "rope_scaling type \"dynamic\""},
      {"implausible size", "vocab_size", -5, "vocab_size = -5 is out of range"},
      {"text where a number belongs", "intermediate_size", "160", "intermediate_size is not an integer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto dir = test::scratchDir("model");
    std::filesystem::copy(source, dir, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    auto edited = config;
    edited[c.key] = c.value;
    test::writeFile(dir / "config.json", edited.dump());
    const std::string error = test::errorOf([&] { Qwen3Model::load(dir); });
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace parlix::inference
