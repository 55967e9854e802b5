// Nemotron on the CPU runtime against the NumPy reference of the generated models: the
// filter-bank features, the cache-aware encoder against the offline one, the transducer's
// joint logits and greedy tokens, streams fed in uneven pieces, and the folders refused.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/Ops.h"
#include "Inference/Speech/CpuNemotronModel.h"
#include "Inference/Speech/CpuNemotronStreamingSession.h"
#include "tests/Inference/InferenceTestSupport.h"
#include "tests/Inference/Speech/AsrFixtures.h"

namespace parlix::inference {
namespace {

using test::asrFixture;
using test::readFloats;
using test::readJson;

struct Case {
  const char* folder;
  double tolerance;  // of encoder outputs and logits, relative to the largest value
};
// bf16 weights are computed in floats; 8-bit ones also round activations to 8 bits.
constexpr Case kModels[] = {{"nemotron-bf16", 2e-3}, {"nemotron-q8", 3e-2}};

NemotronDecodeParameters parametersFor(const nlohmann::json& reference) {
  NemotronDecodeParameters p;
  p.language = reference["language"].get<std::string>();
  p.streamChunkFrames = reference["chunk_frames"].get<int>();
  return p;
}

TEST(NemotronFeaturesTest, FilterBankFeaturesMatchTheReference) {
  const auto folder = asrFixture("nemotron-bf16");
  const auto model = CpuNemotronModel::load(folder);
  const auto audio = readFloats(folder / "audio.f32");
  const auto reference = readFloats(folder / "features.f32");
  const LogMelSpectrogram& mel = model->features();
  const int frames = mel.frameCount(int64_t(audio.size()));
  EXPECT_EQ(frames, int(audio.size()) / 160 + 1);
  const int bins = mel.settings().melBins;
  std::vector<float> features(size_t(frames) * size_t(bins));
  mel.logMel(audio, 0, frames, features.data());
  ASSERT_EQ(features.size(), reference.size());
  EXPECT_LT(test::largestDifference(features, reference), 2e-4);

  // The same frames from a buffer that starts later in the audio.
  const int64_t start = 160 * 40;
  std::vector<float> part(size_t(10) * size_t(bins));
  mel.logMel(std::span<const float>(audio).subspan(size_t(start)), start, 45, 10, part.data());
  EXPECT_LT(test::largestDifference(part, std::vector<float>(reference.begin() + 45 * bins, reference.begin() + 55 * bins)),
            2e-4);
}

TEST(NemotronEncoderTest, CacheAwareChunksMatchTheOfflineEncoder) {
  for (const Case& c : kModels) {
    SCOPED_TRACE(c.folder);
    const auto folder = asrFixture(c.folder);
    const auto model = CpuNemotronModel::load(folder);
    const auto reference = readJson(folder / "reference.json");
    const auto features = readFloats(folder / "features.f32");
    const int bins = reference["bins"].get<int>(), chunk = reference["chunk_frames"].get<int>();
    const int prompt = model->config().promptIndex(reference["language"].get<std::string>());
    // Fed in uneven runs of feature frames: each call encodes the whole chunks it has.
    auto state = model->newEncoderState();
    auto scratch = model->newScratch(chunk);
    std::vector<float> pending, out;
    const int frames = int(features.size()) / bins;
    for (int at = 0; at < frames;) {
      const int n = std::min(frames - at, 37);
      pending.insert(pending.end(), features.begin() + at * bins, features.begin() + (at + n) * bins);
      at += n;
      const int used = model->encode(pending.data(), int(pending.size()) / bins, at == frames, chunk, prompt, state,
                                     scratch, out);
      pending.erase(pending.begin(), pending.begin() + used * bins);
    }
    const auto expected = readFloats(folder / "encoder.f32");
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_LT(test::relativeError(out.data(), expected, 0, expected.size()), c.tolerance);
  }
}

// The joint's logits along the reference's own path of tokens, and the choices they make.
TEST(NemotronTransducerTest, JointLogitsAlongTheGreedyPathMatchTheReference) {
  for (const Case& c : kModels) {
    SCOPED_TRACE(c.folder);
    const auto folder = asrFixture(c.folder);
    const auto model = CpuNemotronModel::load(folder);
    const NemotronConfig& config = model->config();
    const auto reference = readJson(folder / "reference.json");
    const auto encoder = readFloats(folder / "encoder.f32");
    const auto joint = readFloats(folder / "joint.f32");
    const auto tokens = reference["tokens"].get<std::vector<int32_t>>();
    const int width = config.encoder.width, classes = config.vocabSize + 1;
    const int frames = int(encoder.size()) / width;
    auto scratch = model->newScratch(4);
    std::vector<float> projected(size_t(frames) * size_t(config.jointHidden));
    for (int t = 0; t < frames; ++t) {
      model->projectEncoder(encoder.data() + size_t(t) * size_t(width), 1, scratch);
      std::copy_n(scratch.encProj.data(), size_t(config.jointHidden), projected.data() + size_t(t) * size_t(config.jointHidden));
    }
    std::vector<float> hidden(size_t(config.predLayers * config.predHidden)), cell(hidden.size());
    int32_t last = config.blankId();
    size_t step = 0, emitted = 0;
    for (int t = 0; t < frames; ++t) {
      for (int symbol = 0; symbol < config.maxSymbols; ++symbol) {
        model->predict(last, hidden.data(), cell.data(), scratch.newHidden.data(), scratch.newCell.data(), scratch);
        const float* logits =
            model->joint(projected.data() + size_t(t) * size_t(config.jointHidden), scratch.predProj.data(), scratch);
        ASSERT_LT(step * size_t(classes), joint.size() + 1);
        EXPECT_LT(test::relativeError(logits, joint, step * size_t(classes), size_t(classes)), c.tolerance) << step;
        const bool emits = emitted < tokens.size() && reference["token_frames"][emitted].get<int>() == t &&
                           argmax(joint.data() + step * size_t(classes), classes) != config.blankId();
        ++step;
        if (!emits) break;
        last = tokens[emitted++];
        hidden = scratch.newHidden;
        cell = scratch.newCell;
      }
      if (step * size_t(classes) >= joint.size()) break;
    }
    EXPECT_EQ(emitted, tokens.size());
    EXPECT_EQ(step * size_t(classes), joint.size());
  }
}

TEST(NemotronModelTest, FullPassAndStreamsGiveTheReferenceText) {
  const auto folder = asrFixture("nemotron-bf16");
  const auto model = CpuNemotronModel::load(folder);
  const auto reference = readJson(folder / "reference.json");
  const auto audio = readFloats(folder / "audio.f32");
  const std::string text = reference["text"].get<std::string>();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(model->decodeFullPass(audio, parametersFor(reference), nullptr), text);

  // Streamed in pieces that cut chunks and feature frames anywhere, as a stream does.
  boost::asio::thread_pool reader{1};
  const auto session = model->startStreaming(parametersFor(reference), 16000 * 600);
  const auto events = session->events();
  for (size_t at = 0; at < audio.size(); at += 1237)
    session->feed(std::span<const float>(audio).subspan(at, std::min<size_t>(1237, audio.size() - at)));
  EXPECT_EQ(session->finish(), text);
  std::string deltas, finalText;
  for (const auto& event : test::drain(reader.get_executor(), events)) {
    if (event.kind == NemotronEvent::Kind::textDelta) deltas += event.text;
    if (event.kind == NemotronEvent::Kind::finalOutput) finalText = event.text;
  }
  reader.join();
  EXPECT_EQ(deltas, text);
  EXPECT_EQ(finalText, text);
  EXPECT_GT(session->partialCount(), 0);
  EXPECT_EQ(session->totalSamplesFed(), int64_t(audio.size()));
  EXPECT_EQ(session->audioDurationMs(), std::llround(double(audio.size()) / 16.0));
  EXPECT_EQ(session->utteranceStartMs(), reference["first_token_frame"].get<int64_t>() * 80);
  EXPECT_EQ(session->retainedAudio(), audio);
}

TEST(NemotronModelTest, RetentionCapCancelAndCancelledFullPass) {
  const auto folder = asrFixture("nemotron-bf16");
  const auto model = CpuNemotronModel::load(folder);
  const auto reference = readJson(folder / "reference.json");
  const auto audio = readFloats(folder / "audio.f32");

  // Past the cap nothing is retained, and decoding goes on.
  const auto capped = model->startStreaming(parametersFor(reference), 16000);
  capped->feed(std::span<const float>(audio).first(8000));
  EXPECT_EQ(capped->retainedAudio().size(), 8000u);
  capped->feed(std::span<const float>(audio).subspan(8000));
  EXPECT_TRUE(capped->retainedAudio().empty());
  EXPECT_EQ(capped->finish(), reference["text"].get<std::string>());

  // Cancel ends the event stream; finish then has nothing.
  boost::asio::thread_pool reader{1};
  const auto cancelled = model->startStreaming(parametersFor(reference), 16000 * 600);
  cancelled->feed(audio);
  cancelled->cancel();
  test::drain(reader.get_executor(), cancelled->events());
  reader.join();
  EXPECT_EQ(cancelled->finish(), "");

  const std::atomic<bool> stop{true};
  EXPECT_EQ(model->decodeFullPass(audio, parametersFor(reference), &stop), "");
}

TEST(NemotronConfigTest, FoldersTheRuntimeCannotRunAreRefused) {
  const auto original = readJson(asrFixture("nemotron-bf16") / "config.json");
  const struct {
    const char* name;
    void (*change)(nlohmann::json&);
    const char* error;
  } kCases[] = {
      {"model type", [](nlohmann::json& j) { j["model_type"] = "parakeet"; },
       "config.json: model_type \"parakeet\" is not supported (nemotron_asr)"},
      {"per-utterance normalisation", [](nlohmann::json& j) { j["preprocessor"]["normalize"] = "per_feature"; },
       "config.json: preprocessor.normalize \"per_feature\" is not supported (NA)"},
      {"symmetric convolution", [](nlohmann::json& j) { j["encoder"]["conv_context_size"] = {4, 4}; },
       "config.json: encoder.conv_context_size [4,4] is not causal"},
      {"other attention", [](nlohmann::json& j) { j["encoder"]["self_attention_model"] = "abs_pos"; },
       "config.json: encoder.self_attention_model is not supported (rel_pos)"},
      {"joint classes", [](nlohmann::json& j) { j["joint"]["num_classes"] = 7; },
       "config.json: joint.num_classes differs from decoder.vocab_size"},
      {"missing layers", [](nlohmann::json& j) { j["encoder"].erase("n_layers"); },
       "config.json: encoder.n_layers is missing"},
      {"prompt index", [](nlohmann::json& j) { j["prompt"]["prompt_dictionary"]["xx-XX"] = 500; },
       "config.json: prompt.prompt_dictionary entry xx-XX is not an index below num_prompts"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    nlohmann::json changed = original;
    c.change(changed);
    EXPECT_EQ(test::errorOf([&] { NemotronConfig::parse(changed.dump()); }), c.error);
  }
  const NemotronConfig config = NemotronConfig::parse(original.dump());
  EXPECT_EQ(config.promptIndex("de-DE"), 1);
  EXPECT_EQ(config.promptIndex("de"), 1);
  EXPECT_EQ(config.promptIndex("fr"), 2);  // not known: the default language's prompt
}

TEST(NemotronModelTest, WeightsThatDoNotMatchTheConfigAreRefused) {
  const auto source = asrFixture("nemotron-q8");
  const auto folder = std::filesystem::path(::testing::TempDir()) / "nemotron-mismatch";
  std::filesystem::remove_all(folder);
  std::filesystem::copy(source, folder);
  auto config = readJson(source / "config.json");
  config["quantization"]["bits"] = 4;
  config["quantization_config"]["bits"] = 4;
  std::ofstream(folder / "config.json") << config.dump();
  EXPECT_NE(test::errorOf([&] { CpuNemotronModel::load(folder); }).find("is not quantised as config.json gives"),
            std::string::npos);
  config = readJson(source / "config.json");
  config["decoder"]["vocab_size"] = 339;
  config["joint"]["num_classes"] = 339;
  config.erase("vocabulary");
  std::ofstream(folder / "config.json") << config.dump();
  EXPECT_EQ(test::errorOf([&] { CpuNemotronModel::load(folder); }),
            "tokenizer.model holds 340 pieces, config.json decoder.vocab_size 339");
}

}  // namespace
}  // namespace parlix::inference
