// The scripted runtime's script and sessions, and the CPU runtime's loads, tokenizer and
// decoder generation.
#include <fstream>
#include <future>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Inference/Core/BufferPool.h"
#include "Inference/LM/LanguageModel.h"
#include "Inference/Speech/CpuSpeechRuntime.h"
#include "Inference/Speech/CpuGeneration.h"
#include "Inference/Speech/ScriptedSpeechRuntime.h"
#include "Inference/Speech/VocabMergesTokenizer.h"
#include "Inference/Tokenizer/BpeTokenizer.h"
#include "tests/Inference/Speech/AsrFixtures.h"

namespace parlix::inference {
namespace {

using test::drain;

std::filesystem::path fixture(const char* name) { return std::filesystem::path(PARLIX_INFERENCE_FIXTURES) / name; }

std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Writes the variant's files; the named ones get the given contents, the others are sparse.
LocalModelFolder install(const ASRModelSeries& series, const std::string& variantID,
                         const std::map<std::string, std::string>& contents = {}) {
  auto folder = LocalModelFolder::of(series, variantID);
  std::filesystem::create_directories(folder.path);
  for (const auto& [name, size] : folder.variant.files) {
    const auto it = contents.find(name);
    { std::ofstream(folder.path / name, std::ios::binary) << (it == contents.end() ? "{}" : it->second); }
    if (it == contents.end()) std::filesystem::resize_file(folder.path / name, std::uintmax_t(size));
  }
  return folder;
}

TEST(SpeechScriptTest, BadScriptsNameTheField) {
  EXPECT_EQ(errorOf([] { SpeechScript::parse("[]"); }), "speech script: script: must be an object");
  EXPECT_EQ(errorOf([] { SpeechScript::parse(R"({"nemotron": {"sessions": [{"events": [{"atMs": 1}]}]}})"); }),
            "speech script: nemotron.sessions[0].events[0]: needs one of delta, info, finalOutput, fail");
  EXPECT_EQ(errorOf([] { SpeechScript::parse(R"({"qwen3": {"speechPresence": ["maybe"]}})"); }),
            "speech script: qwen3.speechPresence[0]: must be speech, noSpeech or undetermined");
  EXPECT_EQ(errorOf([] { SpeechScript::parse(R"({"voxtral": {"sessions": [{"steps": [{"atMs": "soon"}]}]}})"); }),
            "speech script: voxtral.sessions[0].steps[0].atMs: must be an integer");
  EXPECT_NE(errorOf([] { SpeechScript::parse("{"); }).find("speech script: JSON"), std::string::npos);
}

TEST(ScriptedSpeechRuntimeTest, NemotronRetainsAudioUpToTheCapAndFinishes) {
  asio::thread_pool pool(1);
  ScriptedSpeechRuntime runtime(pool.get_executor(), SpeechScript::parse(R"({"nemotron": {"sessions": [{
      "events": [{"atMs": 10, "delta": "a"}, {"atMs": 10, "delta": ""}, {"atMs": 20, "info": "x"}],
      "final": "ab", "utteranceStartMs": 7}]}})"));
  auto model = runtime.loadNemotron(install(ASRModelSeriesRegistry::nemotron(), "0.6b-8bit"));
  auto session = model->startStreaming({}, 480);
  EXPECT_EQ(session->utteranceStartMs(), 0);
  session->feed(std::vector<float>(320, 0.1f));
  EXPECT_EQ(session->retainedAudio().size(), 320u);
  EXPECT_EQ(session->utteranceStartMs(), 7);
  EXPECT_EQ(session->partialCount(), 1);
  session->feed(std::vector<float>(160, 0.1f));
  EXPECT_EQ(session->retainedAudio().size(), 480u);  // exactly the cap
  session->feed(std::vector<float>(1, 0.1f));
  EXPECT_TRUE(session->retainedAudio().empty());
  EXPECT_EQ(session->totalSamplesFed(), 481);
  EXPECT_EQ(session->audioDurationMs(), 30);
  EXPECT_EQ(session->finish(), "ab");
  const auto events = drain(pool.get_executor(), session->events());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].kind, NemotronEvent::Kind::info);
  pool.join();
}

TEST(ScriptedSpeechRuntimeTest, QwenHoldsEventsWhileTheDecodeSlotIsTaken) {
  asio::thread_pool pool(2);
  ScriptedSpeechRuntime runtime(pool.get_executor(), SpeechScript::parse(R"({"qwen3": {"sessions": [{"events": [
      {"atMs": 10, "confirmed": "一"}, {"atMs": 30, "confirmed": "二"},
      {"onStop": true, "delayMs": 3, "ended": "一二"}]}]}})"));
  const auto& series = ASRModelSeriesRegistry::qwen3();
  auto model = runtime.loadQwen3ASR(install(series, series.activeVariantID()));
  auto stream = model->startStreaming({});
  stream->feed(std::vector<float>(160, 0.1f));
  auto lease = asio::co_spawn(pool.get_executor(), stream->acquireDecodeSlot(), asio::use_future).get();
  stream->feed(std::vector<float>(480, 0.1f));
  stream->stop();
  lease = AsyncSlot::Lease();  // the held-back event follows
  const auto events = drain(pool.get_executor(), stream->events());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<QwenConfirmed>(events[1]).text, "二");
  EXPECT_EQ(std::get<QwenEnded>(events[2]).fullText, "一二");
  pool.join();
}

TEST(CpuSpeechRuntimeTest, LoadsVerifyTheFolderAndReportWhatIsMissing) {
  BufferPool buffers(1 << 20);
  CpuSpeechRuntime runtime(buffers);
  runtime.setMemoryCacheLimit(80 << 20);
  EXPECT_EQ(buffers.cacheLimit(), std::size_t(80) << 20);
  EXPECT_EQ(runtime.memoryCacheLimit(), std::size_t(80) << 20);

  const auto& nemotron = ASRModelSeriesRegistry::nemotron();
  EXPECT_EQ(errorOf([&] { runtime.loadNemotron(LocalModelFolder::of(nemotron, "0.6b-bf16")); }),
            "model folder nemotron-asr-0.6b-bf16 is missing");
  const auto nemotronFolder = install(nemotron, "0.6b-8bit");
  EXPECT_EQ(errorOf([&] { runtime.loadNemotron(nemotronFolder); }), "config.json: model_type is missing");

  const auto voxtralFolder = install(ASRModelSeriesRegistry::voxtral(), "4b-4bit", {{"config.json", "[1]"}});
  EXPECT_EQ(errorOf([&] { runtime.loadVoxtral(voxtralFolder); }), "config.json of voxtral-mini-4b-4bit is not an object");

  // A generated Qwen3-ASR model installed as the catalogue's variant loads and runs; the
  // test manifest stands in for the catalogue's file sizes and digests.
  const auto& qwen = ASRModelSeriesRegistry::qwen3();
  const auto generated = fixture("qwen3-asr-speaking");
  auto manifest = nlohmann::json::parse(std::ifstream(generated / "manifest.json"));
  const auto manifestFile = std::filesystem::path(std::getenv("HOME")) / "models.json";
  auto writeManifest = [&] { std::ofstream(manifestFile) << nlohmann::json{{"qwen3-asr-0.6b-4bit", manifest}}.dump(); };
  writeManifest();
  ::setenv(ASRModelSeries::kTestManifestVariable, manifestFile.c_str(), 1);
  const auto qwenFolder = LocalModelFolder::of(qwen, "0.6b-4bit");
  std::filesystem::create_directories(qwenFolder.path);
  for (const auto& [name, entry] : manifest.items())
    std::filesystem::copy_file(generated / name, qwenFolder.path / name, std::filesystem::copy_options::overwrite_existing);
  const auto model = runtime.loadQwen3ASR(LocalModelFolder::of(qwen, "0.6b-4bit"));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->detectSpeech(std::vector<float>(16000, 0.1f)), SpeechPresence::speech);

  manifest["model.safetensors"]["sha256"] = std::string(64, '0');
  writeManifest();
  EXPECT_EQ(errorOf([&] { runtime.loadQwen3ASR(LocalModelFolder::of(qwen, "0.6b-4bit")); }),
            "model.safetensors in qwen3-asr-0.6b-4bit does not match its SHA-256 digest");
  ::unsetenv(ASRModelSeries::kTestManifestVariable);
  const auto sparse = install(qwen, "1.7b-4bit");
  EXPECT_EQ(errorOf([&] { runtime.loadQwen3ASR(sparse); }), "config.json: model_type \"\" is not supported (qwen3_asr)");
}

TEST(VocabMergesTokenizerTest, EncodesLikeTheEquivalentTokenizerJson) {
  const auto reference = BpeTokenizer::load(fixture("qwen3-f32") / "tokenizer.json");
  const auto document = nlohmann::json::parse(std::ifstream(fixture("qwen3-f32") / "tokenizer.json"));
  const auto folder = std::filesystem::path(std::getenv("HOME")) / "vocab-merges";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "vocab.json") << document["model"]["vocab"].dump();
  {
    std::ofstream merges(folder / "merges.txt");
    merges << "#version: 0.2\n";
    for (const auto& merge : document["model"]["merges"]) merges << merge.get<std::string>() << "\n";
  }
  nlohmann::json added = nlohmann::json::object();
  for (const auto& token : document["added_tokens"])
    added[std::to_string(token["id"].get<int>())] = {{"content", token["content"]}, {"special", token["special"]}};
  std::ofstream(folder / "tokenizer_config.json") << nlohmann::json{{"added_tokens_decoder", added}}.dump();

  const auto tokenizer = VocabMergesTokenizer::load(folder);
  for (const std::string text : {"hello world, the model writes hello again.", "你好世界，模型你好。",
                                 "<|im_start|>the the world<|im_end|>", "  spaced\n\nlines 123"}) {
    SCOPED_TRACE(text);
    const auto ids = tokenizer->encode(text);
    EXPECT_EQ(ids, reference->encode(text));
    EXPECT_EQ(tokenizer->decode(ids), text);
  }
  EXPECT_TRUE(tokenizer->isSpecial(*tokenizer->tokenToId("<|im_end|>")));
}

TEST(CpuGenerationTest, StreamsTokensThenOneResultAndStopsWhenCancelled) {
  asio::thread_pool worker(1);
  std::shared_ptr<const LanguageModel> model = LanguageModel::load(fixture("qwen3-f32"));
  const std::vector<int32_t> prompt = model->tokenizer().encode("hello world");
  QwenGenerateParameters parameters;
  parameters.maxTokens = 6;
  auto generation = CpuGeneration::startText(worker.get_executor(), model, prompt, parameters);
  const auto events = drain(worker.get_executor(), generation->events());
  asio::co_spawn(worker.get_executor(), generation->finished(), asio::use_future).get();
  ASSERT_FALSE(events.empty());
  const auto& result = std::get<QwenGenerationResult>(events.back());
  std::string tokens;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) tokens += std::get<QwenGeneratedToken>(events[i]).text;
  EXPECT_EQ(result.text, tokens);
  EXPECT_LE(result.generatedTokens, 6);
  EXPECT_EQ(result.stoppedAtTokenLimit, result.generatedTokens == 6);

  // A cancelled run ends its stream without a result.
  parameters.maxTokens = 200;
  auto cancelled = CpuGeneration::startText(worker.get_executor(), model, prompt, parameters);
  cancelled->cancel();
  const auto partial = drain(worker.get_executor(), cancelled->events());
  for (const auto& event : partial) EXPECT_FALSE(std::holds_alternative<QwenGenerationResult>(event));
  worker.join();
}

}  // namespace
}  // namespace parlix::inference
