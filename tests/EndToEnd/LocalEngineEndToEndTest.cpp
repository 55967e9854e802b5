// Dictations through Nexilo and Tympan to the local Qwen3-ASR engine: on the scripted
// speech-model runtime that a test-only setting selects (partials come back while the
// audio flows, and the full pass's text is the final one), and on the CPU runtime with a
// generated model installed in the models folder.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Paths/Paths.h"
#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Protocols/ServiceNames.h"
#include "tools/Support/AppClient.h"
#include "tests/EndToEnd/Wav.h"

namespace parlix::test {
namespace {

constexpr const char* kScript = R"({"qwen3": {
  "sessions": [{"events": [
    {"atMs": 300, "display": {"confirmed": "", "provisional": "今天下午开会"}},
    {"onStop": true, "delayMs": 5, "ended": "今天下午开会"}]}],
  "generations": [{"text": "今天下午三点开会。", "generatedTokens": 9}]}})";

// The catalogue's files of the variant, sparse at their full sizes, as the installer
// would leave them.
void installModel(const ASRModelSeries& series, const std::string& variantID) {
  series.setActiveVariantID(variantID);
  const auto folder = *series.modelPath(variantID);
  std::filesystem::create_directories(folder);
  for (const auto& [name, size] : series.variant(variantID)->files) {
    { std::ofstream(folder / name) << "{}"; }
    std::filesystem::resize_file(folder / name, std::uintmax_t(size));
  }
}

std::string tympanLogs() {
  LoggingBootstrap::flushLogs();
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(platform::Paths::logs())) {
    if (!entry.is_regular_file() || !entry.path().filename().string().starts_with(kTympanName)) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// The service settings both dictations share; the services inherit them when started,
// and only test builds honour them.
void useLocalEngines() {
  ::setenv("PARLIX_TEST_APP_EXECUTABLE", "e2e_tests", 1);
  ::unsetenv("PARLIX_TEST_TYMPAN_ENGINES");  // the real engines
  ::setenv("PARLIX_TEST_TYMPAN_TIMING", R"({"idleTickMs":100,"idleTimeoutMs":800,"runtimeShutdownGraceMs":200})", 1);
  ::setenv("PARLIX_TEST_NEXILO_GRACE_SECONDS", "0.5", 1);
  platform::UserDefaults(std::string(kTympanName)).set("logging.sample.forceAll", true);
}

struct Dictation {
  std::string streamId;
  int lastChunkBudgetMs = 3000;
  std::string engine = "qwen_asr_swift_streaming";
  std::string language = "zh-CN";
  std::vector<std::int16_t> samples = testSignal(1.0, 16000);
};

// Test audio through Nexilo to a local engine, in 100 ms chunks; the results shown, as
// (text, is_partial).
std::vector<std::pair<std::string, bool>> dictate(const Dictation& d) {
  WavAudio audio;
  audio.pcm.assign(reinterpret_cast<const uint8_t*>(d.samples.data()),
                   reinterpret_cast<const uint8_t*>(d.samples.data() + d.samples.size()));
  const auto chunks = chunksOf(audio, 100);
  const std::string& streamId = d.streamId;
  const int lastChunkBudgetMs = d.lastChunkBudgetMs;

  AppClient app;  // starts Nexilo and Tympan on demand
  app.registerTympanEndpoint();
  const nlohmann::json request{{"stream_id", streamId},
                               {"sample_rate", 16000},
                               {"language", d.language},
                               {"selected_engines", {d.engine}}};
  const auto started = answerOf<>([&](Reply<> r) { app.nexilo().startStream(dataFrom(request.dump()), std::move(r)); });
  EXPECT_FALSE(started.error) << started.error->localizedDescription;
  std::vector<std::pair<std::string, bool>> shown;
  for (std::size_t i = 0; i < chunks.size() && !started.error; ++i) {
    const bool last = i + 1 == chunks.size();
    const auto reply = answerOf<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
      app.nexilo().pushAudioRaw(streamId, chunks[i], last, last ? lastChunkBudgetMs : -1, std::move(r));
    });
    EXPECT_TRUE(reply.answered && !reply.error)
        << "chunk " << i << ": " << (reply.error ? reply.error->localizedDescription : "no answer");
    if (!reply.answered || reply.error || !reply.value()) continue;
    for (const auto& result : nlohmann::json::parse(textOf(*reply.value())))
      shown.emplace_back(result.at("text").get<std::string>(), result.value("is_partial", false));
  }
  EXPECT_FALSE(answerOf<>([&](Reply<> r) { app.nexilo().stopStream(streamId, std::move(r)); }).error);
  return shown;
}

TEST(LocalEngineEndToEndTest, QwenDictationStreamsPartialsAndEndsWithTheFullPassText) {
  installModel(ASRModelSeriesRegistry::qwen3(), "0.6b-4bit");
  const auto script = platform::Paths::cacheHome() / "speech-script.json";
  std::filesystem::create_directories(script.parent_path());
  std::ofstream(script) << kScript;
  ::setenv("PARLIX_TEST_SPEECH_SCRIPT", script.c_str(), 1);
  useLocalEngines();

  const auto shown = dictate({.streamId = "e2e-qwen-local", .lastChunkBudgetMs = 3000});
  ASSERT_FALSE(shown.empty());
  EXPECT_THAT(shown, ::testing::Contains(std::make_pair(std::string("今天下午开会"), true)));
  EXPECT_EQ(shown.back(), std::make_pair(std::string("今天下午三点开会。"), false));

  const std::string logs = tympanLogs();
  EXPECT_THAT(logs, ::testing::HasSubstr("[EngineFactory] qwen_asr_swift_streaming runtime="));
  EXPECT_THAT(logs, ::testing::HasSubstr("[Qwen3ASR-Swift-Streaming] model loaded: variant=0.6b-4bit"));
  EXPECT_THAT(logs, ::testing::HasSubstr("[Qwen3ASR-Swift-Streaming] connected: stream=e2e-qwen"));
}

// A generated model's folder installed as the catalogue's variant, with a test manifest of
// its files standing in for the catalogue's sizes and digests.
nlohmann::json installGenerated(const ASRModelSeries& series, const std::string& variantID, const std::string& fixture) {
  const std::filesystem::path generated = std::filesystem::path(PARLIX_INFERENCE_FIXTURES) / fixture;
  const auto manifest = nlohmann::json::parse(std::ifstream(generated / "manifest.json"));
  series.setActiveVariantID(variantID);
  const auto folder = *series.modelPath(variantID);
  std::filesystem::create_directories(folder);
  for (const auto& [name, entry] : manifest.items()) std::filesystem::copy_file(generated / name, folder / name);
  const auto manifestFile = platform::Paths::cacheHome() / "models.json";
  std::filesystem::create_directories(manifestFile.parent_path());
  std::ofstream(manifestFile) << nlohmann::json{{series.variant(variantID)->dirName, manifest}}.dump();
  ::setenv("PARLIX_TEST_MODEL_MANIFEST", manifestFile.c_str(), 1);
  ::unsetenv("PARLIX_TEST_SPEECH_SCRIPT");  // the CPU runtime
  return manifest;
}

// The generated model's own test audio as the 16-bit samples the service receives.
std::vector<std::int16_t> fixtureAudio(const std::string& fixture) {
  std::ifstream in(std::filesystem::path(PARLIX_INFERENCE_FIXTURES) / fixture / "audio.f32", std::ios::binary);
  std::vector<std::int16_t> samples;
  float value = 0;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value))
    samples.push_back(std::int16_t(std::lround(value * 32768.0f)));
  return samples;
}

// The generated model answers "Hello world." whatever it hears, as its NumPy reference
// decodes it with the prompt this stream asks for (language Chinese, no context).
TEST(LocalEngineEndToEndTest, QwenDictationOnTheCpuRuntimeEndsWithTheReferenceText) {
  const std::filesystem::path generated = std::filesystem::path(PARLIX_INFERENCE_FIXTURES) / "qwen3-asr-speaking";
  const auto reference = nlohmann::json::parse(std::ifstream(generated / "prompt.json"));
  const auto manifest = nlohmann::json::parse(std::ifstream(generated / "manifest.json"));
  const auto& series = ASRModelSeriesRegistry::qwen3();
  series.setActiveVariantID("0.6b-4bit");
  const auto folder = *series.modelPath("0.6b-4bit");
  std::filesystem::create_directories(folder);
  for (const auto& [name, entry] : manifest.items()) std::filesystem::copy_file(generated / name, folder / name);
  const auto manifestFile = platform::Paths::cacheHome() / "models.json";
  std::filesystem::create_directories(manifestFile.parent_path());
  std::ofstream(manifestFile) << nlohmann::json{{"qwen3-asr-0.6b-4bit", manifest}}.dump();
  ::setenv("PARLIX_TEST_MODEL_MANIFEST", manifestFile.c_str(), 1);
  ::unsetenv("PARLIX_TEST_SPEECH_SCRIPT");  // the CPU runtime
  useLocalEngines();

  const auto shown = dictate({.streamId = "e2e-qwen-cpu", .lastChunkBudgetMs = 5000});
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), std::make_pair(reference["text"].get<std::string>(), false));
  EXPECT_THAT(tympanLogs(), ::testing::HasSubstr("[Qwen3ASR-Swift-Streaming] model loaded: variant=0.6b-4bit"));
}

// The generated Nemotron model's audio: the final text is its NumPy reference's greedy text.
TEST(LocalEngineEndToEndTest, NemotronDictationOnTheCpuRuntimeEndsWithTheReferenceText) {
  installGenerated(ASRModelSeriesRegistry::nemotron(), "0.6b-bf16", "nemotron-bf16");
  const auto reference = nlohmann::json::parse(
      std::ifstream(std::filesystem::path(PARLIX_INFERENCE_FIXTURES) / "nemotron-bf16" / "reference.json"));
  // The engine streams in the chunks the tiny model was trained for, as the real one's
  // default matches the real model.
  ::setenv("PARLIX_NEMOTRON_STREAM_CHUNK_FRAMES", std::to_string(reference["chunk_frames"].get<int>()).c_str(), 1);
  useLocalEngines();

  const auto shown = dictate({.streamId = "e2e-nemotron-cpu",
                              .lastChunkBudgetMs = 5000,
                              .engine = "nemotron_asr_swift_streaming",
                              .language = reference["language"].get<std::string>(),
                              .samples = fixtureAudio("nemotron-bf16")});
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), std::make_pair(reference["text"].get<std::string>(), false));
  EXPECT_THAT(tympanLogs(), ::testing::HasSubstr("[NemotronASR] model loaded: path="));
}

}  // namespace
}  // namespace parlix::test
