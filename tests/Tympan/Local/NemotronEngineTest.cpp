// The Nemotron streaming engine on the scripted runtime.
#include <stdlib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "LocalTestSupport.h"
#include "Tympan/Local/NemotronASRSwiftStreamingEngineDelegate.h"

namespace parlix {
namespace {

using Engine = NemotronASRSwiftStreamingEngineDelegate;

const ASRModelSeries& nemotron() { return ASRModelSeriesRegistry::nemotron(); }

struct NemotronFixture {
  explicit NemotronFixture(const std::string& script = "{}")
      : log(test::LogRecorder::install()), harness(script) {
    test::installModel(nemotron(), "0.6b-8bit");
    engine = Engine::create(EngineType::nemotronASRSwiftStreaming, harness.context());
  }
  void connect(const std::string& id, const std::string& language = "zh") {
    harness.run(engine->connect(id, GlobalASRConfig::withLanguage(language)));
  }
  void send(const std::string& id, std::vector<uint8_t> bytes) { harness.run(engine->sendAudio(id, std::move(bytes))); }
  // Feeds `seconds` of tone in 10-second chunks.
  void sendSeconds(const std::string& id, int64_t seconds) {
    for (int64_t done = 0; done < seconds; done += 10) send(id, test::pcm(std::min<int64_t>(10, seconds - done) * 1000));
  }
  std::optional<RawEngineResult> finalize(const std::string& id, double timeout) {
    return harness.run(engine->finalize(id, timeout));
  }

  std::shared_ptr<test::LogRecorder> log;
  test::EngineHarness harness;
  std::shared_ptr<Engine> engine;
};

TEST(NemotronEngineTest, LoadsOnceAndReusesTheModel) {
  NemotronFixture f;
  f.connect("stream-one-aaaa");
  f.connect("stream-two-bbbb");
  EXPECT_EQ(f.log->matching("[NemotronASR] model loaded: path=").size(), 1u);
  EXPECT_TRUE(f.log->matching("variant switched").empty());
  const auto connected = f.log->matching("[NemotronASR] connected: stream=");
  ASSERT_EQ(connected.size(), 2u);
  EXPECT_NE(connected[0].find("stream=stream-o, runtime_mode=native_streaming_nemotron, "
                              "execution_path=product_online_native_stream, language=zh, languageMode=configured, "
                              "streamChunkFrames=14, modelLoadMs="),
            std::string::npos)
      << connected[0];
  EXPECT_EQ(connected[0].substr(connected[0].find("modelLoadMs=")), connected[1].substr(connected[1].find("modelLoadMs=")));
  EXPECT_EQ(f.harness.runtime->journal().loads.size(), 1u);
  EXPECT_EQ(f.harness.runtime->memoryCacheLimit(), 80u * 1048576u);
}

TEST(NemotronEngineTest, VariantSwitchReloadsTheNewFolder) {
  NemotronFixture f;
  test::installModel(nemotron(), "0.6b-bf16");
  f.connect("a");
  nemotron().setActiveVariantID("0.6b-bf16");
  f.connect("b");
  EXPECT_EQ(f.log->matching("[NemotronASR] variant switched -> 0.6b-bf16, reloading model").size(), 1u);
  const auto loads = f.harness.runtime->journal().loads;
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0], *nemotron().modelPath("0.6b-8bit"));
  EXPECT_EQ(loads[1], *nemotron().modelPath("0.6b-bf16"));
}

TEST(NemotronEngineTest, RacingConnectsShareOneLoadAndShutdownCancelsALoad) {
  NemotronFixture f;
  f.harness.runtime->holdLoads();
  auto first = f.harness.start(f.engine->connect("a", GlobalASRConfig()));
  auto second = f.harness.start(f.engine->connect("b", GlobalASRConfig()));
  ASSERT_TRUE(test::eventually([&] { return f.harness.runtime->journal().loads.size() == 1; }));
  f.harness.runtime->releaseLoads();
  first.get();
  second.get();
  EXPECT_EQ(f.harness.runtime->journal().loads.size(), 1u);

  f.harness.run(f.engine->shutdownRuntime());
  f.harness.runtime->holdLoads();
  auto waiting = f.harness.start(f.engine->connect("c", GlobalASRConfig()));
  ASSERT_TRUE(test::eventually([&] { return f.harness.runtime->journal().loads.size() == 2; }));
  f.harness.run(f.engine->shutdownRuntime());
  const auto error = test::sharedErrorOf([&] { waiting.get(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), SharedError::Case::operationCancelled);
  f.harness.runtime->releaseLoads();
  // Nothing was stored: the next connect loads again.
  f.connect("d");
  EXPECT_EQ(f.harness.runtime->journal().loads.size(), 3u);
}

TEST(NemotronEngineTest, ConnectNeedsAnInstalledModel) {
  test::LogRecorder::install();
  test::EngineHarness harness;
  auto engine = Engine::create(EngineType::nemotronASRSwiftStreaming, harness.context());
  const auto error = test::sharedErrorOf([&] { harness.run(engine->connect("a", GlobalASRConfig())); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), SharedError::Case::asrEngineUnavailable);
  EXPECT_EQ(error->message(), "Nemotron ASR model is not installed at " + nemotron().modelPath().string());
  EXPECT_TRUE(harness.runtime->journal().loads.empty());
}

TEST(NemotronEngineTest, SwitchesAreReadAtEachUse) {
  EXPECT_EQ(Engine::resolvedStreamChunkFrames(), 14);
  const struct {
    const char* environment;
    const char* marker;
    int64_t frames;
  } kFrames[] = {{"0", nullptr, 1}, {" 20 ", nullptr, 20}, {"many", "7", 7}, {"many", "lots", 14}, {nullptr, "9", 9}};
  for (const auto& c : kFrames) {
    SCOPED_TRACE(c.environment ? c.environment : "unset");
    if (c.environment) ::setenv("PARLIX_NEMOTRON_STREAM_CHUNK_FRAMES", c.environment, 1);
    else ::unsetenv("PARLIX_NEMOTRON_STREAM_CHUNK_FRAMES");
    if (c.marker) test::writeMarker("nemotron_stream_chunk_frames", c.marker);
    else std::filesystem::remove(LocalSwitches::markerFolder() / "nemotron_stream_chunk_frames");
    EXPECT_EQ(Engine::resolvedStreamChunkFrames(), c.frames);
  }

  EXPECT_FALSE(Engine::isAutoLanguageEnabled());
  ::setenv("PARLIX_NEMOTRON_AUTO_LANGUAGE", "ON", 1);
  EXPECT_TRUE(Engine::isAutoLanguageEnabled());
  ::setenv("PARLIX_NEMOTRON_AUTO_LANGUAGE", "sometimes", 1);
  EXPECT_FALSE(Engine::isAutoLanguageEnabled());
  test::writeMarker("nemotron_auto_language", "yes");
  EXPECT_TRUE(Engine::isAutoLanguageEnabled());
  ::setenv("PARLIX_NEMOTRON_AUTO_LANGUAGE", "off", 1);
  EXPECT_FALSE(Engine::isAutoLanguageEnabled());

  EXPECT_EQ(Engine::cacheLimitMB(), 80);
  ::setenv("PARLIX_NEMOTRON_MLX_CACHE_LIMIT_MB", "8", 1);
  EXPECT_EQ(Engine::cacheLimitMB(), 16);
}

TEST(NemotronEngineTest, LanguageComesFromTheConfigurationOrTheModel) {
  NemotronFixture f;
  f.connect("blank-language", "   ");
  ::setenv("PARLIX_NEMOTRON_AUTO_LANGUAGE", "1", 1);
  f.connect("auto-language", "zh");
  const auto connected = f.log->matching("[NemotronASR] connected:");
  ASSERT_EQ(connected.size(), 2u);
  EXPECT_NE(connected[0].find("language=nil, languageMode=configured"), std::string::npos) << connected[0];
  EXPECT_NE(connected[1].find("language=nil, languageMode=auto_gate"), std::string::npos) << connected[1];
  const auto streams = f.harness.runtime->journal().nemotronStreams;
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].language, std::nullopt);
  EXPECT_DOUBLE_EQ(streams[0].chunkDurationSeconds, 1200.0);
  EXPECT_EQ(streams[0].maxTokens, 8192);
  EXPECT_EQ(streams[0].repetitionContextSize, 32);
}

TEST(NemotronEngineTest, PartialsAccumulateAndReachOnlyCallbacksInstalledBeforeConnect) {
  std::string events;
  for (int i = 1; i <= 26; ++i) events += (i > 1 ? "," : "") + fmt::format(R"({{"atMs": {}, "delta": "字"}})", i * 10);
  events += R"(,{"atMs": 300, "delta": ""},{"atMs": 300, "info": "i"})";
  NemotronFixture f(R"({"nemotron": {"sessions": [{"events": [)" + events + R"(], "utteranceStartMs": 40}]}})");
  f.connect("no-callback");
  test::ResultRecorder recorder;
  f.harness.run(f.engine->setResultCallback(recorder.callback()));
  f.connect("with-callback");
  f.send("no-callback", test::pcm(400));
  f.send("with-callback", test::pcm(400));
  ASSERT_TRUE(test::eventually([&] { return recorder.results().size() == 26; }));
  const auto results = recorder.results();
  for (const auto& [id, result] : results) EXPECT_EQ(id, "with-callback");
  EXPECT_EQ(results[0].second.text, "字");
  std::string all;
  for (int i = 0; i < 26; ++i) all += "字";
  EXPECT_EQ(results[25].second.text, all);
  const RawEngineResult& last = results[25].second;
  EXPECT_FALSE(last.isUtteranceFinal);
  EXPECT_EQ(last.startMs, 40);
  EXPECT_EQ(last.endMs, 400);
  EXPECT_EQ(last.metadata->size(), 11u);
  EXPECT_EQ(test::meta(last, "partial_index"), "26");
  EXPECT_EQ(test::meta(last, "model_variant_id"), "0.6b-8bit");
  EXPECT_EQ(test::meta(last, "model_quantization"), "8bit");
  EXPECT_EQ(test::meta(last, "language_mode"), "configured");
  // Progress lines at partials 1 and 25 of each stream.
  const auto progress = f.log->matching("[NemotronASR] partial progress: stream=with-cal");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_NE(progress[0].find("partials=1, accumulatedChars=1, audioMs=400"), std::string::npos) << progress[0];
  EXPECT_NE(progress[1].find("partials=25, accumulatedChars=25"), std::string::npos) << progress[1];
}

TEST(NemotronEngineTest, ShortChunksFeedNothingAndOddBytesAreDropped) {
  NemotronFixture f;
  f.connect("s");
  f.send("s", {});
  f.send("s", {0x10});
  const auto empty = f.finalize("s", 5);
  EXPECT_EQ(test::meta(*empty, "finalize_reason"), "empty_audio");

  f.connect("s");
  f.send("s", {0x10, 0x00, 0x20, 0x00, 0x30});
  EXPECT_EQ(test::meta(*f.finalize("s", 5), "sample_count"), "2");
}

TEST(NemotronEngineTest, FinalizeWithoutAudioIsAnEmptyCoveredResult) {
  NemotronFixture f;
  f.connect("abcdefgh-1");
  const auto result = f.finalize("abcdefgh-1", 2.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "");
  EXPECT_TRUE(result->isSessionFinal);
  EXPECT_EQ(result->startMs, std::nullopt);
  EXPECT_EQ(test::meta(*result, "swift_session_final_trust"), "covered");
  EXPECT_EQ(test::meta(*result, "swift_session_final_trust_reason"), "nemotron_empty_audio");
  for (const char* key : {"finalize_path", "truth_source", "finalize_reason"})
    EXPECT_EQ(test::meta(*result, key), "empty_audio") << key;
  EXPECT_EQ(test::meta(*result, "swift_watermark_status"), "best_effort");
  EXPECT_EQ(test::meta(*result, "recognition_interrupted"), "true");
  EXPECT_EQ(test::meta(*result, "finalize_budget_ms"), "2000");
  EXPECT_EQ(result->metadata->size(), 32u);
  EXPECT_TRUE(f.log->matching("finalize complete").empty());
  EXPECT_EQ(f.finalize("abcdefgh-1", 2.0), std::nullopt);
}

TEST(NemotronEngineTest, FullPassRunsOnlyWhenTheBudgetAllows) {
  const struct {
    const char* name;
    double timeout;
    int64_t seconds;
    bool attempted;
  } kCases[] = {
      {"budget below half a second", 0.6, 1, false},
      {"20 s fits a 0.8 s budget", 1.0, 20, true},
      {"40 s does not", 1.0, 40, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NemotronFixture f(R"({"nemotron": {"sessions": [{"final": "你好世界"}], "fullPasses": [{"text": "你好世界"}]}})");
    f.connect("s");
    f.sendSeconds("s", c.seconds);
    const auto result = f.finalize("s", c.timeout);
    ASSERT_TRUE(result);
    EXPECT_EQ(test::meta(*result, "fullpass_attempted"), c.attempted ? "true" : "false");
    EXPECT_EQ(f.harness.runtime->journal().nemotronFullPassSamples.size(), c.attempted ? 1u : 0u);
    if (!c.attempted) {
      EXPECT_EQ(test::meta(*result, "swift_session_final_trust"), "best_effort");
      EXPECT_EQ(test::meta(*result, "swift_session_final_trust_reason"), "fullpass_timeout");
      EXPECT_EQ(f.log->matching("fullpassAttempted=false").size(), 1u);
    }
  }
}

TEST(NemotronEngineTest, TrustDecidesBetweenOnlineAndFullPassText) {
  const struct {
    const char* name;
    const char* fullPass;
    const char* text;
    const char* trust;
    const char* reason;
  } kCases[] = {
      {"authoritative", "今天下午三点开会。", "今天下午三点开会。", "fullpass_authoritative", "fullpass_decode"},
      {"empty", "  ", "今天下午三点开会", "best_effort", "fullpass_empty"},
      {"clearly shorter", "今天", "今天下午三点开会", "best_effort", "fullpass_shorter_than_online"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NemotronFixture f(std::string(R"({"nemotron": {"sessions": [{"final": " 今天下午三点开会 "}], "fullPasses": [{"text": ")") +
                      c.fullPass + R"("}]}})");
    f.connect("s");
    f.sendSeconds("s", 2);
    const auto result = f.finalize("s", 3.0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, c.text);
    EXPECT_EQ(test::meta(*result, "swift_session_final_trust"), c.trust);
    EXPECT_EQ(test::meta(*result, "swift_session_final_trust_reason"), c.reason);
    const bool authoritative = std::string(c.trust) == "fullpass_authoritative";
    EXPECT_EQ(test::meta(*result, "finalize_reason"), authoritative ? "fullpass_after_online_native_stream" : c.reason);
    EXPECT_EQ(test::meta(*result, "swift_watermark_status"), authoritative ? "covered" : "best_effort");
    EXPECT_EQ(test::meta(*result, "swift_watermark_gap_samples"), authoritative ? "0" : "32000");
    EXPECT_EQ(test::meta(*result, "recognition_interrupted"), authoritative ? "false" : "true");
    EXPECT_EQ(test::meta(*result, "finalize_path"), authoritative ? "fullpass_decode" : "online_native_streaming_nemotron");
    EXPECT_EQ(result->endMs, 2000);
    const auto parameters = f.harness.runtime->journal().nemotronFullPassParameters;
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_DOUBLE_EQ(parameters[0].chunkDurationSeconds, 30.0);
  }
}

TEST(NemotronEngineTest, FullPassOverBudgetIsAbandoned) {
  NemotronFixture f(R"({"nemotron": {"sessions": [{"final": "你好"}], "fullPasses": [{"text": "你好世界", "delayMs": -1}]}})");
  f.connect("s");
  f.sendSeconds("s", 1);
  const auto result = f.finalize("s", 0.8);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "你好");
  EXPECT_EQ(test::meta(*result, "swift_session_final_trust_reason"), "fullpass_timeout");
  EXPECT_EQ(test::meta(*result, "fullpass_attempted"), "true");
  EXPECT_GE(std::stoll(test::meta(*result, "fullpass_generation_ms")), 450);
  EXPECT_EQ(test::meta(*result, "fullpass_text_len"), "0");
}

TEST(NemotronEngineTest, AudioBeyondTheRetentionCapSkipsTheFullPass) {
  NemotronFixture f(R"({"nemotron": {"sessions": [{"final": "很长"}]}})");
  f.connect("s");
  f.sendSeconds("s", 600);
  f.send("s", test::pcm(0));
  f.send("s", {0x01, 0x00});
  const auto result = f.finalize("s", 60.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(test::meta(*result, "sample_count"), "9600001");
  EXPECT_EQ(test::meta(*result, "fullpass_attempted"), "false");
  EXPECT_EQ(test::meta(*result, "swift_session_final_trust_reason"), "fullpass_skipped_retained_audio_truncated");
  EXPECT_EQ(test::meta(*result, "retained_audio_truncated"), "true");
  EXPECT_EQ(test::meta(*result, "retained_audio_dropped_samples"), "9600001");
  EXPECT_EQ(test::meta(*result, "retained_audio_ms"), "0");
}

TEST(NemotronEngineTest, FinalizeEndsTheStream) {
  NemotronFixture f(R"({"nemotron": {"sessions": [{"final": "好"}]}})");
  f.connect("abcdefghij");
  f.sendSeconds("abcdefghij", 1);
  ASSERT_TRUE(f.finalize("abcdefghij", 0.3));
  EXPECT_EQ(f.finalize("abcdefghij", 0.3), std::nullopt);
  const auto error = test::sharedErrorOf([&] { f.send("abcdefghij", test::pcm(20)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), SharedError::Case::streamNotFound);
  const auto complete = f.log->matching("[NemotronASR] finalize complete: stream=abcdefgh, textLen=1, partials=0");
  EXPECT_EQ(complete.size(), 1u);
}

TEST(NemotronEngineTest, ReplacedSessionsAndFailedStreamsAreLogged) {
  NemotronFixture f(R"({"nemotron": {"sessions": [{"events": [{"atMs": 10, "fail": "decoder broke"}]}]}})");
  f.connect("same-id-123");
  f.connect("same-id-123");
  EXPECT_EQ(f.log->matching("[NemotronASR] replaced stale session: stream=same-id-").size(), 1u);
  f.send("same-id-123", test::pcm(20));
  EXPECT_TRUE(test::eventually([&] {
    return f.log->matching("[NemotronASR] event stream failed: stream=same-id-: decoder broke").size() == 1;
  }));
  // The failed stream stays open until it is finalized or closed.
  f.harness.run(f.engine->close("same-id-123"));
  EXPECT_EQ(f.finalize("same-id-123", 1), std::nullopt);
}

}  // namespace
}  // namespace parlix
