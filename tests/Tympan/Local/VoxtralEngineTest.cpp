// The Voxtral real-time engine on the scripted runtime.
#include <gtest/gtest.h>

#include "LocalTestSupport.h"
#include "Tympan/Local/VoxtralASRSwiftStreamingEngineDelegate.h"

namespace parlix {
namespace {

using Engine = VoxtralASRSwiftStreamingEngineDelegate;

const ASRModelSeries& voxtral() { return ASRModelSeriesRegistry::voxtral(); }

constexpr const char* kScript = R"({"voxtral": {"sessions": [{
    "steps": [{"atMs": 200, "delta": "\ufffdHel"}, {"atMs": 400, "delta": "lo "}, {"atMs": 600, "delta": "world"}],
    "finishDelta": "!\n", "endsAtMs": 800}]}})";

struct VoxtralFixture {
  explicit VoxtralFixture(const std::string& json = kScript) : log(test::LogRecorder::install()), harness(json) {
    test::installModel(voxtral(), "4b-4bit");
    engine = Engine::create(EngineType::voxtralASRSwiftStreaming, harness.context());
  }
  void connect(const std::string& id) { harness.run(engine->connect(id, GlobalASRConfig::withLanguage("en-US"))); }
  void send(const std::string& id, int64_t ms) { harness.run(engine->sendAudio(id, test::pcm(ms))); }
  std::optional<RawEngineResult> finalize(const std::string& id) { return harness.run(engine->finalize(id, 2.5)); }

  std::shared_ptr<test::LogRecorder> log;
  test::EngineHarness harness;
  std::shared_ptr<Engine> engine;
};

TEST(VoxtralEngineTest, StreamsTrimmedTranscriptsAndFinishes) {
  VoxtralFixture f;
  test::ResultRecorder recorder;
  f.harness.run(f.engine->setResultCallback(recorder.callback()));
  f.connect("voxtral-stream-1");
  f.send("voxtral-stream-1", 100);  // nothing decoded yet
  f.send("voxtral-stream-1", 100);
  f.send("voxtral-stream-1", 200);
  f.harness.run(f.engine->sendAudio("voxtral-stream-1", {}));
  EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"Hel", "Hello"}));
  const auto partial = recorder.results().back().second;
  EXPECT_FALSE(partial.isSessionFinal);
  EXPECT_EQ(partial.metadata->size(), 26u);
  EXPECT_EQ(test::meta(partial, "finalize_path"), "streaming_partial");
  EXPECT_EQ(test::meta(partial, "partial_count"), "2");
  EXPECT_EQ(test::meta(partial, "sample_count"), "6400");
  EXPECT_EQ(test::meta(partial, "generation_ms"), "0");
  EXPECT_EQ(test::meta(partial, "recognition_interrupted"), "false");
  EXPECT_EQ(test::meta(partial, "voxtral_stream_ended_early_audio_ms"), "");

  const auto result = f.finalize("voxtral-stream-1");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "Hello world!");
  EXPECT_TRUE(result->isSessionFinal);
  EXPECT_EQ(test::meta(*result, "finalize_path"), "native_stream_finish");
  EXPECT_EQ(test::meta(*result, "finalize_reason"), "native_stream_finish");
  EXPECT_EQ(test::meta(*result, "partial_count"), "3");
  EXPECT_EQ(test::meta(*result, "audio_duration_ms"), "400");
  EXPECT_EQ(test::meta(*result, "model_variant_id"), "4b-4bit");
  EXPECT_EQ(test::meta(*result, "model_quantization"), "4bit");
  EXPECT_EQ(test::meta(*result, "transcription_delay_ms"), "480");
  const auto finalized = f.log->matching("[VoxtralASR] finalized: stream=voxtral-, audioMs=400, generationMs=");
  ASSERT_EQ(finalized.size(), 1u);
  EXPECT_NE(finalized[0].find(", partials=3, textLen=12, budgetMs=2500"), std::string::npos) << finalized[0];
  EXPECT_EQ(f.finalize("voxtral-stream-1"), std::nullopt);

  const auto streams = f.harness.runtime->journal().voxtralStreams;
  ASSERT_EQ(streams.size(), 2u);  // the warm-up and the stream
  EXPECT_EQ(streams[0].maxTokens, 64);
  EXPECT_EQ(streams[1].maxTokens, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(streams[1].transcriptionDelayMs, 480);
}

TEST(VoxtralEngineTest, WithoutCallbackPartialsAreOnlyCounted) {
  VoxtralFixture f;
  f.connect("s");
  f.send("s", 400);
  const auto result = f.finalize("s");
  EXPECT_EQ(test::meta(*result, "partial_count"), "2");
}

TEST(VoxtralEngineTest, AStreamThatEndsEarlyIsMarkedInterrupted) {
  VoxtralFixture f;
  f.connect("early-end");
  f.send("early-end", 900);
  f.send("early-end", 100);
  EXPECT_EQ(f.log->matching("[VoxtralASR] stream ended before stop: stream=early-en, audioMs=900").size(), 1u);
  const auto result = f.finalize("early-end");
  EXPECT_EQ(test::meta(*result, "recognition_interrupted"), "true");
  EXPECT_EQ(test::meta(*result, "voxtral_stream_ended_early_audio_ms"), "900");
  EXPECT_EQ(test::meta(*result, "audio_duration_ms"), "1000");
}

TEST(VoxtralEngineTest, FinalizeWithoutAudioIsEmpty) {
  VoxtralFixture f;
  f.connect("s");
  const auto result = f.finalize("s");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "");
  EXPECT_EQ(test::meta(*result, "finalize_path"), "empty_audio");
  EXPECT_EQ(test::meta(*result, "generation_ms"), "0");
  EXPECT_TRUE(f.log->matching("[VoxtralASR] finalized").empty());
}

TEST(VoxtralEngineTest, ConnectReplacesStaleStreamsAndFollowsTheActiveVariant) {
  VoxtralFixture f;
  test::installModel(voxtral(), "4b-fp16");
  f.connect("same-stream");
  f.send("same-stream", 400);
  f.connect("same-stream");
  EXPECT_EQ(f.log->matching("[VoxtralASR] replaced stale session: stream=same-str").size(), 1u);
  const auto connected = f.log->matching("[VoxtralASR] connected: stream=same-str, runtime_mode=native_streaming_voxtral, "
                                           "execution_path=product_online_native_stream, language=auto, "
                                           "configuredLanguage=en-US, delayMs=480, modelLoadMs=");
  EXPECT_EQ(connected.size(), 2u);
  EXPECT_EQ(test::meta(*f.finalize("same-stream"), "sample_count"), "0");

  f.connect("old-variant");
  voxtral().setActiveVariantID("4b-fp16");
  f.connect("new-variant");
  EXPECT_EQ(f.log->matching("[VoxtralASR] model loaded: variant=4b-fp16, loadMs=").size(), 1u);
  const auto loads = f.harness.runtime->journal().loads;
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1], *voxtral().modelPath("4b-fp16"));
  // A stream opened before the switch keeps its model and its load time.
  f.send("old-variant", 400);
  EXPECT_EQ(test::meta(*f.finalize("old-variant"), "model_variant_id"), "4b-4bit");
}

TEST(VoxtralEngineTest, ErrorsOfMissingModelsAndStreams) {
  test::LogRecorder::install();
  test::EngineHarness harness(kScript);
  auto engine = Engine::create(EngineType::voxtralASRSwiftStreaming, harness.context());
  auto error = test::sharedErrorOf([&] { harness.run(engine->connect("s", GlobalASRConfig())); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Voxtral ASR model is not installed at " + voxtral().modelPath("4b-4bit")->string());
  error = test::sharedErrorOf([&] { harness.run(engine->sendAudio("s", test::pcm(10))); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), SharedError::Case::streamNotFound);
  harness.run(engine->close("s"));
  EXPECT_EQ(harness.runtime->journal().cacheClears, 1);
}

TEST(VoxtralEngineTest, TranscriptTrimmingRemovesReplacementCharacters) {
  EXPECT_EQ(Engine::trimmedTranscript("\xEF\xBF\xBD  hi \xEF\xBF\xBD\n"), "hi");
  EXPECT_EQ(Engine::trimmedTranscript("a\xEF\xBF\xBD" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Engine::trimmedTranscript("\xEF\xBF\xBD"), "");
}

}  // namespace
}  // namespace parlix
