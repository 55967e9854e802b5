// The Qwen streaming session: display decisions, relay, ended signal and final metadata.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LocalTestSupport.h"
#include "Tympan/Local/QwenSwiftStreamingSession.h"
#include "Tympan/Local/QwenSwitches.h"

namespace parlix {
namespace {

using inference::QwenDisplayUpdate;
using Session = QwenSwiftStreamingSession;

std::vector<float> tone(int64_t ms, float amplitude = 0.3f) {
  std::vector<float> samples(std::size_t(ms * 16));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * float(std::sin(double(i) * 0.17));
  return samples;
}

struct SessionFixture {
  explicit SessionFixture(const std::string& script = "{}", std::vector<std::string> hotwords = {})
      : harness(script) {
    const auto& series = ASRModelSeriesRegistry::qwen3();
    test::installModel(series, series.activeVariantID());
    model = harness.runtime->loadQwen3ASR(inference::LocalModelFolder::of(series, series.activeVariantID()));
    session = Session::make(harness.io.executor(), "session-1", model, inference::QwenStreamingConfiguration{}, "zh",
                            std::move(hotwords), {{"startup_key", "kept"}});
    harness.run(session->attachRelay(QwenSwiftResultRelay::make(harness.io.executor(), "session-1", recorder.callback())));
    harness.run(session->start());
  }
  void feed(std::vector<float> samples) { harness.run(session->feed(std::move(samples))); }
  void display(const std::string& provisional, std::optional<QwenSessionDiagnostics::Diagnostics> d = std::nullopt,
               const std::string& confirmed = "") {
    harness.run(session->handleEvent(QwenDisplayUpdate{confirmed, provisional, std::move(d)}));
  }
  RawEngineResult finalize(double timeout = 1.0) { return harness.run(session->finalize(timeout)); }

  test::EngineHarness harness;
  std::shared_ptr<inference::Qwen3ASRModel> model;
  test::ResultRecorder recorder;
  std::shared_ptr<Session> session;
};

nlohmann::json traces(const RawEngineResult& result, const char* key) {
  return nlohmann::json::parse(test::meta(result, key));
}

TEST(QwenSessionTest, SilenceIsNeverShownAndFinalizesToNothing) {
  SessionFixture f(R"({"qwen3": {"sessions": [{"events": [{"onStop": true, "ended": "你好"}]}]}})");
  f.feed(tone(500, 0.0f));
  f.display("你好");
  f.display("你好世界");
  const auto result = f.finalize();
  EXPECT_EQ(result.text, "");
  EXPECT_TRUE(f.recorder.results().empty());
  EXPECT_EQ(test::meta(result, "swift_session_final_trust"), "hallucination_suppressed");
  EXPECT_EQ(test::meta(result, "swift_stop_tail_finalize_mode"), "no_audio_energy_skip");
  EXPECT_EQ(test::meta(result, "swift_stop_to_finalize_break_reason"), "no_audio_energy_evidence");
  EXPECT_EQ(test::meta(result, "swift_stop_emit_ended_ms"), "0");
  EXPECT_EQ(test::meta(result, "swift_stop_t8_engine_final_emit_epoch_ms"),
            test::meta(result, "swift_stop_t7_engine_finalize_entry_epoch_ms"));
  EXPECT_EQ(test::meta(result, "swift_streaming_display_update_dropped_no_energy_count"), "2");
  EXPECT_EQ(test::meta(result, "swift_streaming_audio_energy_evidence"), "false");
  EXPECT_EQ(test::meta(result, "startup_key"), "kept");
  EXPECT_EQ(traces(result, "swift_streaming_dropped_candidate_trace_json")[1]["reason"], "no_energy");
}

TEST(QwenSessionTest, PublishesOnlyNewDisplayTexts) {
  SessionFixture f(R"({"qwen3": {"sessions": [{"events": [{"onStop": true, "delayMs": 5, "ended": "今天下午开会，明天上午十点再说"}]}]}})");
  f.feed(tone(200));
  f.display("嗯");                           // empty after the filler
  f.display("今天下午开会");                 // published
  f.display("今天下午开会");                 // duplicate
  f.display("今天下午开会。");               // same display after punctuation
  f.display("明天上午十点", std::nullopt, "今天下午开会，");  // published
  const auto result = f.finalize();
  EXPECT_EQ(f.recorder.texts(), (std::vector<std::string>{"今天下午开会", "今天下午开会，明天上午十点"}));
  for (const auto& [id, partial] : f.recorder.results()) {
    EXPECT_FALSE(partial.isSessionFinal);
    EXPECT_EQ(partial.metadata, std::nullopt);
  }
  EXPECT_EQ(result.text, "今天下午开会，明天上午十点再说");
  EXPECT_TRUE(result.isSessionFinal);
  EXPECT_EQ(test::meta(result, "swift_session_final_trust"), "covered");
  EXPECT_EQ(test::meta(result, "swift_streaming_final_source"), "ended");
  EXPECT_EQ(test::meta(result, "swift_stop_to_finalize_break_reason"), "ended_event");
  EXPECT_EQ(test::meta(result, "swift_streaming_display_update_count"), "5");
  EXPECT_EQ(test::meta(result, "swift_streaming_display_update_published_count"), "2");
  EXPECT_EQ(test::meta(result, "swift_streaming_display_update_dropped_empty_count"), "1");
  EXPECT_EQ(test::meta(result, "swift_streaming_display_update_dropped_duplicate_count"), "2");
  // The candidate keeps the blank that joined the confirmed and provisional texts.
  EXPECT_EQ(test::meta(result, "swift_streaming_published_text_len"), "14");
  EXPECT_EQ(test::meta(result, "swift_first_published_display_update_index"), "2");
  EXPECT_EQ(test::meta(result, "swift_first_display_candidate_update_index"), "1");
  EXPECT_EQ(test::meta(result, "swift_streaming_first_display_candidate_len"), "0");
  const auto display = traces(result, "swift_streaming_display_candidate_trace_json");
  ASSERT_EQ(display.size(), 5u);
  EXPECT_EQ(display[3]["reason"], "duplicate_display");
  EXPECT_EQ(display[4]["decision"], "publish");
  EXPECT_EQ(display[4]["reason"], "accepted");
  EXPECT_EQ(display[4]["text_shape"], "cjk");
  EXPECT_TRUE(display[4].contains("audio_ms"));
  EXPECT_FALSE(display[4].contains("text"));

  // A second finalize answers again without stopping anything.
  EXPECT_EQ(f.finalize().text, result.text);
}

TEST(QwenSessionTest, GateStabilityAndPromotionHoldBackTheFirstDisplay) {
  ::setenv("PARLIX_QWEN_STREAMING_PROMOTION_FIRST_PUBLISH", "1", 1);
  SessionFixture f("{}", {"Cursor"});
  f.feed(tone(200));
  f.display("hello there");                                                  // gate
  f.display("开会");                                                          // stability
  f.display("我们今天下午三点开会");                                         // promotion
  f.display("我们今天下午三点开会吧", {{{"swift_streaming_decode_promotion_count", "1"}}});  // published
  f.display("我们今天下午三点开会吧好的");                                   // no longer gated
  const auto result = f.finalize(0.05);
  EXPECT_EQ(f.recorder.texts(), (std::vector<std::string>{"我们今天下午三点开会吧", "我们今天下午三点开会吧好的"}));
  EXPECT_EQ(test::meta(result, "swift_streaming_display_update_dropped_gate_count"), "1");
  EXPECT_EQ(test::meta(result, "swift_streaming_display_update_dropped_stability_count"), "1");
  EXPECT_EQ(test::meta(result, "swift_streaming_display_update_dropped_promotion_count"), "1");
  EXPECT_EQ(test::meta(result, "swift_streaming_promotion_first_publish_gate_enabled"), "true");
  // No ended text: the published text stands in.
  EXPECT_EQ(result.text, "我们今天下午三点开会吧好的");
  EXPECT_EQ(test::meta(result, "swift_stop_to_finalize_break_reason"), "timeout");
  EXPECT_EQ(test::meta(result, "swift_session_final_trust_reason"), "upstream_ended_empty_fallback_to_published");
}

TEST(QwenSessionTest, ShadowAndTermCorrectionsReplaceTheCandidate) {
  SessionFixture f("{}", {"Cursor"});
  f.feed(tone(200));
  const QwenSessionDiagnostics::Diagnostics shadow = {{"swift_streaming_decode_shadow_correction_enabled", "true"},
                                                      {"swift_streaming_decode_promotion_count", "1"},
                                                      {"swift_streaming_shadow_correction_text", "打开 Cursor 这个应用"}};
  f.display("打开 Kursor 这个应用", shadow);   // shadow accepted
  f.display("再打开 Curser 这个应用");         // term correction
  auto latinShadow = shadow;
  latinShadow["swift_streaming_shadow_correction_text"] = "open Cursor app";
  f.display("再打开 Curser 这个应用吧", latinShadow);  // shadow rejected (no ideograph), then term correction
  const auto result = f.finalize(0.05);
  EXPECT_EQ(f.recorder.texts(),
            (std::vector<std::string>{"打开 Cursor 这个应用", "再打开 Cursor 这个应用", "再打开 Cursor 这个应用吧"}));
  EXPECT_EQ(test::meta(result, "swift_streaming_shadow_correction_candidate_count"), "2");
  EXPECT_EQ(test::meta(result, "swift_streaming_shadow_correction_accepted_count"), "1");
  EXPECT_EQ(test::meta(result, "swift_streaming_shadow_correction_rejected_count"), "1");
  EXPECT_EQ(test::meta(result, "swift_streaming_partial_hotword_correction_count"), "2");
  const auto display = traces(result, "swift_streaming_display_candidate_trace_json");
  EXPECT_EQ(display[0]["reason"], "shadow_correction_accepted");
  EXPECT_EQ(display[1]["reason"], "hotword_correction_accepted");
  EXPECT_EQ(display[0]["promotion_count"], "1");
  EXPECT_FALSE(display[0].contains("shadow_correction_text"));
}

TEST(QwenSessionTest, EndedSignalWaitEndsAtTheEventATimeoutOrAClose) {
  {
    SCOPED_TRACE("ended before finalize");
    SessionFixture f;
    f.feed(tone(200));
    f.harness.run(f.session->handleEvent(inference::QwenEnded{"language Chinese<asr_text>你好"}));
    const auto result = f.finalize(5);
    EXPECT_EQ(test::meta(result, "swift_stop_to_finalize_break_reason"), "ended_already_available");
    EXPECT_EQ(test::meta(result, "swift_stop_to_finalize_wait_ms"), "0");
    EXPECT_EQ(test::meta(result, "swift_stop_emit_ended_ms"), "");
  }
  {
    SCOPED_TRACE("no ended event");
    SessionFixture f;
    f.feed(tone(200));
    const auto result = f.finalize(0.08);
    EXPECT_EQ(test::meta(result, "swift_stop_to_finalize_break_reason"), "timeout");
    EXPECT_GE(std::stoll(test::meta(result, "swift_stop_to_finalize_wait_ms")), 70);
  }
  {
    SCOPED_TRACE("close while waiting");
    SessionFixture f;
    f.feed(tone(200));
    auto finalizing = f.harness.start(f.session->finalize(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.harness.run(f.session->close());
    ASSERT_EQ(finalizing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(test::meta(finalizing.get(), "swift_stop_to_finalize_break_reason"), "timeout");
  }
}

TEST(QwenSessionTest, TracesAreCappedAndDecodeDiagnosticsCaptured) {
  SessionFixture f;
  f.feed(tone(200));
  for (int i = 0; i < 40; ++i) f.display(std::string(i % 2 ? "我们今天下午三点开会" : "我们今天下午三点开会吧"));
  f.harness.run(f.session->handleEvent(inference::QwenStatistics{{{{"unrelated", "x"}}}}));
  f.harness.run(f.session->handleEvent(inference::QwenStatistics{
      {{{"swift_streaming_decode_ms", "12"}, {"swift_streaming_shadow_correction_text", "hidden"}, {"stop_key", "v"}}}}));
  f.harness.run(f.session->handleEvent(inference::QwenStatistics{{{{"swift_streaming_decode_ms", "15"}}}}));
  const auto result = f.finalize(0.05);
  EXPECT_EQ(test::meta(result, "swift_streaming_display_candidate_trace_count"), "32");
  EXPECT_EQ(test::meta(result, "swift_streaming_display_candidate_trace_omitted_count"), "8");
  EXPECT_EQ(test::meta(result, "swift_streaming_decode_diagnostics_count"), "2");
  EXPECT_EQ(test::meta(result, "swift_streaming_first_decode_ms"), "12");
  EXPECT_EQ(test::meta(result, "swift_streaming_last_decode_ms"), "15");
  EXPECT_EQ(test::meta(result, "stop_key"), "v");
  EXPECT_EQ(test::meta(result, "unrelated"), "x");
  EXPECT_EQ(test::meta(result, "swift_streaming_shadow_correction_text"), "<absent>");
  EXPECT_EQ(test::meta(result, "runtime_mode"), "native_streaming");
  EXPECT_EQ(test::meta(result, "swift_experiment_axis"), "native_streaming");
}

TEST(QwenSessionTest, FinalizeBeforeAudioLeavesTheTimesEmpty) {
  ::setenv("PARLIX_QWEN_STREAMING_DEBUG_CANDIDATES", "true", 1);
  SessionFixture f;
  const auto result = f.finalize(0.05);
  for (const char* key : {"swift_first_partial_emit_ms", "swift_first_display_candidate_ms",
                          "swift_first_display_candidate_to_published_ms", "swift_streaming_first_display_candidate_len",
                          "swift_streaming_first_published_display_len", "swift_first_published_display_update_index"})
    EXPECT_EQ(test::meta(result, key), "") << key;
  EXPECT_EQ(test::meta(result, "swift_streaming_dropped_candidate_trace_json"), "[]");
  EXPECT_EQ(test::meta(result, "swift_streaming_dropped_candidate_trace_raw_text_enabled"), "true");
}

TEST(QwenSessionTest, RelayCoalescesPartialsAndNeverRelaysAFinal) {
  test::EngineHarness harness;
  std::mutex mutex;
  std::vector<std::string> delivered;
  auto gate = std::make_shared<OnceBox<void>>();
  auto callback = [&, gate](std::string, RawEngineResult result) -> awaitable<void> {
    if (result.text == "first") co_await gate->wait();
    std::lock_guard lock(mutex);
    delivered.push_back(result.text);
  };
  auto relay = QwenSwiftResultRelay::make(harness.io.executor(), "s", callback);
  auto partial = [](const char* text) {
    RawEngineResult r;
    r.text = text;
    return r;
  };
  auto first = harness.start(relay->submit(partial("first")));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  harness.run(relay->submit(partial("second")));
  harness.run(relay->submit(partial("third")));
  RawEngineResult final = partial("final");
  final.isSessionFinal = true;
  harness.run(relay->submit(final));
  gate->resume();
  first.get();
  std::lock_guard lock(mutex);
  EXPECT_EQ(delivered, (std::vector<std::string>{"first", "third"}));
}

}  // namespace
}  // namespace parlix
