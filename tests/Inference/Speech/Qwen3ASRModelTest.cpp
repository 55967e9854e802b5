// The Qwen3-ASR computation against the NumPy reference of the generated models: log-mel
// features, the audio encoder (whole and streamed), the decoder fed the audio, and the
// checks that refuse a folder that does not match its config.
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/Ops.h"
#include "Inference/Speech/CpuQwen3ASRModel.h"
#include "Inference/Speech/Qwen3ASRAudioStream.h"
#include "tests/Inference/InferenceTestSupport.h"
#include "tests/Inference/Speech/AsrFixtures.h"

namespace parlix::inference {
namespace {

using test::asrFixture;
using test::readFloats;
using test::readJson;

struct Loaded {
  boost::asio::thread_pool worker{1};
  std::shared_ptr<CpuQwen3ASRModel> model;
  explicit Loaded(const std::filesystem::path& folder) : model(CpuQwen3ASRModel::load(folder, worker.get_executor())) {}
  ~Loaded() { worker.join(); }
};

TEST(LogMelSpectrogramTest, FeaturesMatchTheReferenceWithinOneInTenThousand) {
  const auto folder = asrFixture("qwen3-asr-bf16");
  const LogMelSpectrogram mel(LogMelSettings::load(folder / "preprocessor_config.json"));
  const auto audio = readFloats(folder / "audio.f32");
  int frames = 0;
  const auto features = wholeAudioFeatures(mel, audio, ThreadPool::shared(), frames);
  const auto reference = readFloats(folder / "features.f32");
  EXPECT_EQ(frames, int(audio.size()) / 160);
  ASSERT_EQ(features.size(), reference.size());
  EXPECT_LT(test::largestDifference(features, reference), 1e-4);

  // One frame of a 250-sample audio reflects at both ends.
  const std::span<const float> shortAudio(audio.data(), 250);
  const auto shortFeatures = wholeAudioFeatures(mel, shortAudio, ThreadPool::shared(), frames);
  EXPECT_EQ(frames, 1);
  EXPECT_LT(test::largestDifference(shortFeatures, readFloats(folder / "short_features.f32")), 1e-4);
  EXPECT_EQ(mel.frameCount(159), 0);
  EXPECT_EQ(mel.settledFrameCount(16000), 99);  // the 100th frame still reaches past the end
}

TEST(LogMelSpectrogramTest, SettingsOtherThanWhisperFeaturesAreRefused) {
  const struct {
    const char* json;
    const char* error;
  } kCases[] = {
      {R"({"feature_extractor_type": "Wav2Vec2FeatureExtractor"})",
       "preprocessor_config.json: feature_extractor_type \"Wav2Vec2FeatureExtractor\" is not supported "
       "(WhisperFeatureExtractor)"},
      {R"({"sampling_rate": 8000})", "preprocessor_config.json: sampling_rate = 8000 is out of range"},
      {R"({"n_fft": 401})", "preprocessor_config.json: n_fft must be even"},
      {R"({"feature_size": "128"})", "preprocessor_config.json: feature_size is not an integer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(test::errorOf([&] { LogMelSettings::fromJson(nlohmann::json::parse(c.json)); }), c.error);
  }
}

TEST(Qwen3ASREncoderTest, WholePassMatchesTheReference) {
  for (const char* name : {"qwen3-asr-bf16", "qwen3-asr-q4"}) {
    SCOPED_TRACE(name);
    Loaded loaded(asrFixture(name));
    const auto audio = readFloats(asrFixture(name) / "audio.f32");
    int tokens = 0;
    const auto rows = loaded.model->encodeAudio(audio, tokens);
    const auto reference = readFloats(asrFixture(name) / "encoder.f32");
    EXPECT_EQ(tokens, readJson(asrFixture(name) / "prompt.json")["audio_tokens"].get<int>());
    ASSERT_EQ(rows->size(), reference.size());
    EXPECT_LT(test::relativeError(rows->data(), reference, 0, reference.size()), 2e-3);
  }
}

// After every piece of audio, the streamed windows and the current window's rows are the
// whole pass's over the audio so far, also when later, louder audio moves the
// features' clamp under the quieter windows already encoded.
TEST(Qwen3ASREncoderTest, StreamedWindowsEqualTheWholePassOverTheAudioSoFar) {
  Loaded loaded(asrFixture("qwen3-asr-bf16"));
  const CpuQwen3ASRModel& model = *loaded.model;
  auto audio = readFloats(asrFixture("qwen3-asr-bf16") / "audio.f32");
  for (size_t i = 0; i < 40000; ++i) audio[i] *= 1e-4f;  // the first 2.5 s nearly silent
  Qwen3ASRAudioStream stream(model.encoder(), model.features(), model.pool());
  const int width = model.config().text.hiddenSize, perWindow = stream.tokensPerWindow();
  size_t fed = 0;
  int checks = 0;
  for (const size_t piece : {1000u, 2300u, 160u, 15000u, 9000u, 20000u, 3200u, 31000u, 4260u}) {
    const size_t n = std::min(piece, audio.size() - fed);
    stream.append(std::span(audio).subspan(fed, n));
    fed += n;
    stream.update();
    int tokens = 0;
    const auto whole = model.encodeAudio(std::span(audio).first(fed), tokens);
    ASSERT_EQ(stream.completeWindows() * perWindow + stream.tailTokens(), tokens) << fed;
    for (int w = 0; w < stream.completeWindows(); ++w)
      EXPECT_LT(test::relativeError(stream.window(w).data(), *whole, size_t(w) * perWindow * width,
                                    size_t(perWindow) * width),
                1e-5)
          << "window " << w << " after " << fed;
    if (stream.tailTokens() > 0) {
      EXPECT_LT(test::relativeError(stream.tail().data(), *whole, size_t(stream.completeWindows()) * perWindow * width,
                                    size_t(stream.tailTokens()) * width),
                1e-5)
          << "tail after " << fed;
    }
    ++checks;
  }
  EXPECT_EQ(fed, audio.size());
  EXPECT_GE(stream.completeWindows(), 2);
  EXPECT_EQ(checks, 9);
}

TEST(Qwen3ASRDecoderTest, LogitsAndGreedyTokensMatchTheReference) {
  const struct {
    const char* name;
    double tolerance;
  } kModels[] = {{"qwen3-asr-bf16", 2e-3}, {"qwen3-asr-q4", 3e-2}, {"qwen3-asr-q8", 3e-2}};
  for (const auto& m : kModels) {
    SCOPED_TRACE(m.name);
    Loaded loaded(asrFixture(m.name));
    const CpuQwen3ASRModel& model = *loaded.model;
    const auto reference = readJson(asrFixture(m.name) / "prompt.json");
    const auto logits = readFloats(asrFixture(m.name) / "logits.f32");
    const int vocab = reference["vocab"].get<int>();
    const auto audio = readFloats(asrFixture(m.name) / "audio.f32");
    int tokens = 0;
    const auto rows = model.encodeAudio(audio, tokens);
    const Qwen3ASRPrompt prompt = Qwen3ASRPrompt::build(model.tokenizer(), model.config(), "", std::nullopt);
    const auto ids = prompt.withAudio(model.config().audioTokenId, tokens);
    ASSERT_EQ(ids, reference["prompt"].get<std::vector<int32_t>>());
    ASSERT_EQ(prompt.audioAt(), reference["audio_at"].get<int>());

    // Step by step: each position's logits against the reference's.
    const auto greedy = reference["greedy"].get<std::vector<int32_t>>();
    KvCache cache = model.decoder().newCache();
    Workspace ws = model.decoder().newWorkspace(64, 8);
    const float* out = model.decoder().forward(ids, Qwen3Model::EmbeddingSplice{rows->data(), prompt.audioAt(), tokens},
                                               1, cache, ws);
    for (size_t step = 0; step < greedy.size(); ++step) {
      SCOPED_TRACE(step);
      EXPECT_LT(test::relativeError(out, logits, step * size_t(vocab), size_t(vocab)), m.tolerance);
      EXPECT_EQ(argmax(out, vocab), greedy[step]);
      const int32_t next[1] = {greedy[step]};
      if (step + 1 < greedy.size()) out = model.decoder().forward(next, {}, 1, cache, ws);
    }

    // The decoding loop, plain and with drafts (right, wrong in the middle, too long),
    // gives the same tokens.
    std::vector<int32_t> wrong = greedy;
    wrong[5] = (wrong[5] + 1) % vocab;
    std::vector<int32_t> longer = greedy;
    longer.insert(longer.end(), 10, 7);
    for (const auto& draft : {std::vector<int32_t>{}, greedy, wrong, longer}) {
      ContinuationOptions options;
      options.maxTokens = int(greedy.size());
      options.draft = draft;
      const Continuation answer = model.transcribe(prompt, *rows, tokens, options);
      EXPECT_EQ(answer.tokens, greedy);
      EXPECT_TRUE(answer.reachedLimit);
      if (draft == greedy) {
        EXPECT_LE(answer.forwardPasses, 2);
      }
    }
  }
}

class Qwen3ASRFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::scratchDir("qwen3-asr-folder");
    for (const auto& entry : std::filesystem::directory_iterator(asrFixture("qwen3-asr-q4")))
      std::filesystem::copy_file(entry.path(), dir / entry.path().filename());
    config = readJson(dir / "config.json");
  }
  std::string loadError(const nlohmann::json& changed) {
    test::writeFile(dir / "config.json", changed.dump());
    boost::asio::thread_pool worker(1);
    std::string error = test::errorOf([&] { CpuQwen3ASRModel::load(dir, worker.get_executor()); });
    worker.join();
    return error;
  }
  std::filesystem::path dir;
  nlohmann::json config;
};

TEST_F(Qwen3ASRFolderTest, MismatchedConfigsAreRefusedNamingTheFault) {
  auto with = [&](const char* pointer, nlohmann::json value) {
    nlohmann::json changed = config;
    changed[nlohmann::json::json_pointer(pointer)] = std::move(value);
    return changed;
  };
  auto without = [&](const char* pointer) {
    nlohmann::json changed = config;
    changed[nlohmann::json::json_pointer(pointer).parent_pointer()].erase(nlohmann::json::json_pointer(pointer).back());
    return changed;
  };
  const struct {
    const char* name;
    nlohmann::json config;
    const char* error;
  } kCases[] = {
      {"another model", with("/model_type", "whisper"), "config.json: model_type \"whisper\" is not supported (qwen3_asr)"},
      {"no encoder", without("/thinker_config/audio_config"), "config.json: missing audio_config"},
      {"projection into another width", with("/thinker_config/audio_config/output_dim", 48),
       "config.json: audio_config.output_dim (48) differs from text_config.hidden_size (64)"},
      {"more encoder layers", with("/thinker_config/audio_config/encoder_layers", 3),
       "missing tensor audio_tower.layers.2.self_attn_layer_norm.weight"},
      {"wider decoder", with("/thinker_config/text_config/intermediate_size", 192),
       "tensor model.layers.0.mlp.gate_proj.weight: shape [128, 8] does not hold 192 rows"},
      {"8-bit said, 4-bit written", with("/quantization/bits", 8),
       "tensor model.embed_tokens.weight is not quantised as config.json gives its layer (8 bits, groups of 64)"},
      {"override dropped", without("/quantization/model.layers.0.mlp.down_proj"),
       "tensor model.layers.0.mlp.down_proj.weight is not quantised as config.json gives its layer (4 bits, groups of "
       "64)"},
      {"unsupported mode", with("/quantization/mode", "mxfp4"),
       "config.json: quantization.mode \"mxfp4\" is not supported (affine)"},
      {"audio token outside the vocabulary", with("/thinker_config/audio_token_id", 5000),
       "config.json: audio token id 5000 is outside the vocabulary"},
      {"audio token another than the tokenizer's", with("/thinker_config/audio_token_id", 7),
       "config.json: the audio token <|audio_pad|> is 7 but the tokenizer gives it 307"},
      {"windows not whole chunks", with("/thinker_config/audio_config/n_window_infer", 150),
       "config.json: audio_config.n_window_infer is not a whole number of convolution chunks (2·n_window)"},
      {"unsupported activation", with("/thinker_config/audio_config/activation_function", "relu"),
       "config.json: audio_config.activation_function \"relu\" is not supported (gelu)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadError(c.config), c.error);
  }
  EXPECT_EQ(loadError(config), "");
}

TEST_F(Qwen3ASRFolderTest, MismatchedFeatureSettingsAndTokenizersAreRefused) {
  test::writeFile(dir / "preprocessor_config.json", R"({"feature_size": 80})");
  EXPECT_EQ(loadError(config),
            "preprocessor_config.json: feature_size 80 differs from config.json audio_config.num_mel_bins 128");
  std::filesystem::copy_file(asrFixture("qwen3-asr-q4") / "preprocessor_config.json", dir / "preprocessor_config.json",
                             std::filesystem::copy_options::overwrite_existing);
  test::writeFile(dir / "tokenizer_config.json", R"({"added_tokens_decoder": {}})");
  EXPECT_EQ(loadError(config), "the tokenizer has no <|im_end|> or <|endoftext|> token");
}

}  // namespace
}  // namespace parlix::inference
