// The Qwen3-ASR streaming engine on the scripted runtime.
#include <gtest/gtest.h>

#include "LocalTestSupport.h"
#include "Tympan/Local/Qwen3ASRSwiftStreamingEngineDelegate.h"

namespace parlix {
namespace {

using Engine = Qwen3ASRSwiftStreamingEngineDelegate;

const ASRModelSeries& qwen() { return ASRModelSeriesRegistry::qwen3(); }

// One second of speech shown as one partial; the ended text arrives shortly after stop.
constexpr const char* kSpokenSession =
    R"({"events": [{"atMs": 300, "display": {"confirmed": "", "provisional": "今天下午开会"}},
                   {"onStop": true, "delayMs": 5, "ended": "今天下午开会"}]})";

std::string script(const std::string& qwen3) { return R"({"qwen3": )" + qwen3 + "}"; }

struct QwenFixture {
  explicit QwenFixture(const std::string& json = "{}") : log(test::LogRecorder::install()), harness(json) {
    test::installModel(qwen(), qwen().activeVariantID());
    engine = Engine::create(EngineType::qwenASRSwiftStreaming, harness.context());
    harness.run(engine->setResultCallback(recorder.callback()));
  }
  void connect(const std::string& id, GlobalASRConfig config = GlobalASRConfig::withLanguage("zh")) {
    harness.run(engine->connect(id, std::move(config)));
  }
  void send(const std::string& id, std::vector<uint8_t> bytes) { harness.run(engine->sendAudio(id, std::move(bytes))); }
  void sendSeconds(const std::string& id, int64_t seconds) {
    for (int64_t done = 0; done < seconds; done += 10) send(id, test::pcm(std::min<int64_t>(10, seconds - done) * 1000));
  }
  std::optional<RawEngineResult> finalize(const std::string& id, double timeout) {
    return harness.run(engine->finalize(id, timeout));
  }
  std::size_t generations() { return harness.runtime->journal().qwenGenerationSamples.size(); }

  std::shared_ptr<test::LogRecorder> log;
  test::EngineHarness harness;
  test::ResultRecorder recorder;
  std::shared_ptr<Engine> engine;
};

TEST(QwenEngineTest, StreamsPartialsAndLetsTheFullPassReplaceTheOnlineText) {
  QwenFixture f(script(std::string(R"({"sessions": [)") + kSpokenSession +
                       R"(], "generations": [{"text": " 今天下午三点开会。 ", "generatedTokens": 9}]})"));
  f.connect("stream-abcdef");
  f.connect("stream-second");
  f.harness.run(f.engine->close("stream-second"));
  f.send("stream-abcdef", test::pcm(1000));
  ASSERT_TRUE(test::eventually([&] { return f.recorder.results().size() == 1; }));
  EXPECT_EQ(f.recorder.texts()[0], "今天下午开会");
  EXPECT_EQ(f.recorder.results()[0].first, "stream-abcdef");

  const auto result = f.finalize("stream-abcdef", 3.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "今天下午三点开会。");
  EXPECT_TRUE(result->isSessionFinal);
  for (const auto& [key, value] : std::map<std::string, std::string>{
           {"finalize_path", "fullpass_decode"},
           {"truth_source", "qwen_fullpass_final"},
           {"swift_session_final_trust", "fullpass_authoritative"},
           {"swift_session_final_trust_reason", "fullpass_decode"},
           {"swift_stop_tail_finalize_mode", "fullpass_authoritative"},
           {"swift_streaming_final_source", "fullpass"},
           {"swift_stop_pending_decision", "fullpass"},
           {"swift_watermark_status", "covered"},
           {"swift_watermark_gap_samples", "0"},
           {"recognition_interrupted", "false"},
           {"online_text_len", "6"},
           {"fullpass_text_len", "9"},
           {"fullpass_attempted", "true"},
           {"fullpass_timed_out", "false"},
           {"fullpass_preempted", "false"},
           {"fullpass_exclusive_model_access", "true"},
           {"audio_duration_ms", "1000"},
           {"retained_audio_ms", "1000"},
           {"retained_audio_truncated", "false"},
           {"retained_audio_dropped_ms", "0"},
           {"fullpass_segment_count", "0"},
           {"fullpass_tail_audio_ms", "1000"},
           {"fullpass_segment_failed", "false"},
           {"swift_streaming_audio_energy_evidence", "true"},
           {"qwen_configured_language", "zh"},
           {"qwen_effective_language", "Chinese"},
           {"swift_connect_model_reused", "false"},
           {"swift_runtime_hotword_count", "0"},
           {"swift_runtime_hotword_terms_digest", ""},
           {"asr_model_variant", qwen().activeVariantID()},
       }) {
    EXPECT_EQ(test::meta(*result, key), value) << key;
  }
  const auto parameters = f.harness.runtime->journal().qwenGenerationParameters;
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0].maxTokens, 24);
  EXPECT_EQ(parameters[0].language, "Chinese");
  EXPECT_EQ(parameters[0].contextText, std::nullopt);
  EXPECT_EQ(f.harness.runtime->journal().qwenGenerationSamples[0], 16000);

  const auto connected = f.log->matching("[Qwen3ASR-Swift-Streaming] connected: stream=stream-a");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_NE(connected[0].find("delayPreset=realtime, language=Chinese, decodeInterval=0.2, "
                              "boundaryDecodeInterval=0.2, hotwords=0, modelWaitMs="),
            std::string::npos)
      << connected[0];
  EXPECT_EQ(f.log->matching("StreamingConfig snapshot (once): ").size(), 1u);
  EXPECT_EQ(f.log->matching("model loaded: variant=" + qwen().activeVariantID() + " (MLX cacheLimit=80MB)").size(), 1u);
  EXPECT_EQ(f.harness.runtime->memoryCacheLimit(), 83886080u);
  EXPECT_EQ(f.finalize("stream-abcdef", 3.0), std::nullopt);
}

TEST(QwenEngineTest, FullPassOutcomesDecideTheFinalText) {
  const struct {
    const char* name;
    std::string extra;
    double timeout;
    const char* text;
    const char* attempted;
    const char* timedOut;
  } kCases[] = {
      {"no speech gives an empty authoritative text", R"("speechPresence": ["noSpeech"])", 3.0, "", "true", "false"},
      {"undetermined presence keeps the online text", R"("speechPresence": ["undetermined"])", 3.0, "今天下午开会",
       "true", "false"},
      {"truncated decode is discarded",
       R"("generations": [{"text": "今天今天今天", "generatedTokens": 24, "stoppedAtTokenLimit": true}])", 3.0,
       "今天下午开会", "true", "false"},
      {"failed decode keeps the online text", R"("generations": [{"error": "decoder failed"}])", 3.0, "今天下午开会",
       "true", "false"},
      {"over budget", R"("generations": [{"text": "晚了", "delayMs": -1}])", 0.9, "今天下午开会", "true", "true"},
      {"budget too small", R"("generations": [{"text": "不会"}])", 0.6, "今天下午开会", "false", "false"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    QwenFixture f(script(std::string(R"({"sessions": [)") + kSpokenSession + "], " + c.extra + "}"));
    f.connect("s");
    f.send("s", test::pcm(1000));
    const auto result = f.finalize("s", c.timeout);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, c.text);
    EXPECT_EQ(test::meta(*result, "fullpass_attempted"), c.attempted);
    EXPECT_EQ(test::meta(*result, "fullpass_timed_out"), c.timedOut);
    EXPECT_EQ(test::meta(*result, "swift_session_final_trust"),
              std::string(c.text).empty() ? "fullpass_authoritative" : "covered");
  }
}

TEST(QwenEngineTest, TruncatedDecodeIsLogged) {
  QwenFixture f(script(std::string(R"({"sessions": [)") + kSpokenSession +
                       R"(], "generations": [{"text": "x", "generatedTokens": 31, "stoppedAtTokenLimit": true}]})"));
  f.connect("s");
  f.send("s", test::pcm(1000));
  f.finalize("s", 3.0);
  EXPECT_EQ(f.log->matching("[Qwen3ASR-Swift-Streaming] fullpass decode truncated after 31 tokens, discarded").size(), 1u);
}

TEST(QwenEngineTest, SecondStreamRulesOutTheFullPass) {
  QwenFixture f(script(std::string(R"({"sessions": [)") + kSpokenSession + "]}"));
  f.connect("one");
  f.connect("two");
  f.send("one", test::pcm(1000));
  const auto result = f.finalize("one", 3.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(test::meta(*result, "fullpass_exclusive_model_access"), "false");
  EXPECT_EQ(test::meta(*result, "fullpass_attempted"), "false");
  EXPECT_EQ(f.generations(), 0u);
}

TEST(QwenEngineTest, ConnectOrCloseDuringTheFullPassPreemptsIt) {
  const std::string json =
      script(std::string(R"({"sessions": [)") + kSpokenSession + R"(], "generations": [{"text": "晚了", "delayMs": -1}]})");
  {
    SCOPED_TRACE("another stream connects");
    QwenFixture f(json);
    f.connect("one");
    f.send("one", test::pcm(1000));
    auto finalizing = f.harness.start(f.engine->finalize("one", 10.0));
    ASSERT_TRUE(test::eventually([&] { return f.generations() == 1; }));
    f.connect("two");
    const auto result = finalizing.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "今天下午开会");
    EXPECT_EQ(test::meta(*result, "fullpass_preempted"), "true");
    EXPECT_EQ(test::meta(*result, "fullpass_timed_out"), "false");
  }
  {
    SCOPED_TRACE("the stream is closed");
    QwenFixture f(json);
    f.connect("one");
    f.send("one", test::pcm(1000));
    auto finalizing = f.harness.start(f.engine->finalize("one", 10.0));
    ASSERT_TRUE(test::eventually([&] { return f.generations() == 1; }));
    f.harness.run(f.engine->close("one"));
    EXPECT_EQ(finalizing.get(), std::nullopt);
  }
}

TEST(QwenEngineTest, NewerConnectsAndClosesCancelAConnectInFlight) {
  QwenFixture f(script(std::string(R"({"sessions": [)") + kSpokenSession + "]}"));
  f.harness.runtime->holdLoads();
  auto first = f.harness.start(f.engine->connect("same", GlobalASRConfig()));
  ASSERT_TRUE(test::eventually([&] { return f.harness.runtime->journal().loads.size() == 1; }));
  auto second = f.harness.start(f.engine->connect("same", GlobalASRConfig()));
  auto closed = f.harness.start(f.engine->connect("closed", GlobalASRConfig()));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  f.harness.run(f.engine->close("closed"));
  f.harness.runtime->releaseLoads();

  auto cancelled = [](auto& future) {
    const auto error = test::sharedErrorOf([&] { future.get(); });
    return error && error->errorCase() == SharedError::Case::operationCancelled;
  };
  EXPECT_TRUE(cancelled(first));
  second.get();
  EXPECT_TRUE(cancelled(closed));
  f.send("same", test::pcm(100));
  const auto error = test::sharedErrorOf([&] { f.send("closed", test::pcm(100)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), SharedError::Case::streamNotFound);
  EXPECT_EQ(f.harness.runtime->journal().loads.size(), 1u);
}

TEST(QwenEngineTest, VariantChangeClosesOpenStreamsAndReloads) {
  QwenFixture f;
  const std::string other = qwen().activeVariantID() == "1.7b-bf16" ? "0.6b-bf16" : "1.7b-bf16";
  test::installModel(qwen(), other);
  f.connect("old");
  qwen().setActiveVariantID(other);
  f.connect("new");
  EXPECT_EQ(f.log->matching("[Qwen3ASR-Swift-Streaming] variant switched -> " + other + ", reloading model").size(), 1u);
  const auto error = test::sharedErrorOf([&] { f.send("old", test::pcm(100)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), SharedError::Case::streamNotFound);
  const auto loads = f.harness.runtime->journal().loads;
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1], *qwen().modelPath(other));
}

TEST(QwenEngineTest, PreloadLoadsOnceAndDefersDuringAStream) {
  QwenFixture f;
  f.harness.run(f.engine->preloadRuntime());
  f.harness.run(f.engine->preloadRuntime());
  EXPECT_EQ(f.harness.runtime->journal().loads.size(), 1u);
  EXPECT_EQ(f.log->matching("[Qwen3ASR-Swift-Streaming] runtime preloaded (model cached)").size(), 2u);
  f.connect("s");
  f.harness.run(f.engine->preloadRuntime());
  EXPECT_EQ(f.log->matching("[Qwen3ASR-Swift-Streaming] runtime preload deferred: inference active").size(), 1u);

  auto one = f.harness.start(f.engine->shutdownRuntime());
  auto two = f.harness.start(f.engine->shutdownRuntime());
  one.get();
  two.get();
  EXPECT_EQ(f.finalize("s", 1.0), std::nullopt);
  f.connect("again");
  EXPECT_EQ(f.harness.runtime->journal().loads.size(), 2u);
}

TEST(QwenEngineTest, ShortChunksAreIgnoredAndRetentionGivesUpAtTheCap) {
  // Every segment pass is refused (undetermined presence), so the audio stays retained.
  QwenFixture f(script(std::string(R"({"sessions": [)") + kSpokenSession + R"(], "speechPresence": ["undetermined"]})"));
  f.connect("s");
  f.send("s", {});
  f.send("s", {0x01});
  f.sendSeconds("s", 600);
  ASSERT_TRUE(test::eventually([&] { return f.harness.runtime->journal().qwenPresenceTests >= 1; }));
  f.send("s", {0x01, 0x00});
  const auto result = f.finalize("s", 3.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(test::meta(*result, "audio_duration_ms"), "600000");
  EXPECT_EQ(test::meta(*result, "retained_audio_truncated"), "true");
  EXPECT_EQ(test::meta(*result, "retained_audio_ms"), "0");
  EXPECT_EQ(test::meta(*result, "retained_audio_dropped_ms"), "600000");
  EXPECT_EQ(test::meta(*result, "fullpass_segment_failed"), "true");
  EXPECT_EQ(test::meta(*result, "fullpass_attempted"), "false");
}

TEST(QwenEngineTest, SegmentPassesCoverTheStartAndTheFullPassTheTail) {
  QwenFixture f(script(std::string(R"({"sessions": [)") + kSpokenSession +
                       R"(], "generations": [{"text": "hello"}, {"text": "world"}]})"));
  f.connect("s");
  f.sendSeconds("s", 40);
  const auto result = f.finalize("s", 5.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "hello world");
  EXPECT_EQ(test::meta(*result, "fullpass_segment_count"), "1");
  const auto samples = f.harness.runtime->journal().qwenGenerationSamples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0] + samples[1], 640000);
  EXPECT_EQ(test::meta(*result, "fullpass_tail_audio_ms"), std::to_string(samples[1] / 16));
  EXPECT_EQ(test::meta(*result, "retained_audio_ms"), "40000");
}

TEST(QwenEngineTest, SegmentBoundaries) {
  auto speech = [](int64_t samples) {
    std::vector<float> v(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * float(std::sin(double(i) * 0.17));
    return v;
  };
  EXPECT_EQ(Engine::findSegmentBoundary(speech(318'400)), std::nullopt);
  auto quietTail = speech(320'000);
  std::fill(quietTail.end() - 6400, quietTail.end(), 0.0f);
  EXPECT_EQ(Engine::findSegmentBoundary(quietTail), 320'000 - 3200);
  EXPECT_EQ(Engine::findSegmentBoundary(speech(480'000)), std::nullopt);
  auto long40 = speech(640'000);
  std::fill(long40.begin() + 385 * 1600, long40.begin() + 386 * 1600, 0.01f);
  std::fill(long40.begin() + 390 * 1600, long40.begin() + 391 * 1600, 0.01f);
  EXPECT_EQ(Engine::findSegmentBoundary(long40), 385 * 1600 + 800);
  // Samples after the last whole frame do not count.
  auto partialFrame = quietTail;
  partialFrame.resize(partialFrame.size() + 100, 0.5f);
  EXPECT_EQ(Engine::findSegmentBoundary(partialFrame), 320'000 - 3200);
}

TEST(QwenEngineTest, SegmentTextsJoinLikeTheirScripts) {
  EXPECT_EQ(Engine::joinSegmentText("hello", "world"), "hello world");
  EXPECT_EQ(Engine::joinSegmentText("你好", "世界"), "你好世界");
  EXPECT_EQ(Engine::joinSegmentText("Done.", "Next"), "Done. Next");
  EXPECT_EQ(Engine::joinSegmentText("word", "中文"), "word中文");
  EXPECT_EQ(Engine::joinSegmentText(" ", " x "), "x");
  EXPECT_EQ(Engine::fullPassMaxTokens(16000), 24);
  EXPECT_EQ(Engine::fullPassMaxTokens(16000 * 30 + 1), 301);
}

TEST(QwenEngineTest, HotwordMetadataDigestsTheSortedTerms) {
  const auto none = Engine::runtimeHotwordMetadata({});
  EXPECT_EQ(none.at("swift_runtime_hotword_count"), "0");
  EXPECT_EQ(none.at("swift_runtime_hotword_total_chars"), "0");
  EXPECT_EQ(none.at("swift_runtime_hotword_terms_digest"), "");
  const auto some = Engine::runtimeHotwordMetadata({" 会议 ", "", "b", "b"});
  EXPECT_EQ(some.at("swift_runtime_hotword_count"), "3");
  EXPECT_EQ(some.at("swift_runtime_hotword_total_chars"), "4");
  // SHA-256 of "b\nb\n会议".
  EXPECT_EQ(some.at("swift_runtime_hotword_terms_digest").size(), 64u);
  EXPECT_EQ(some, Engine::runtimeHotwordMetadata({"b", "会议", "b"}));
}

}  // namespace
}  // namespace parlix
