// Traces, hashes and decode-diagnostics helpers of the Qwen streaming session.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Tympan/Local/QwenSessionDiagnostics.h"

namespace parlix {
namespace {

using Diagnostics = QwenSessionDiagnostics;

TEST(QwenSessionDiagnosticsTest, TextHashIsFnv1a64) {
  EXPECT_EQ(Diagnostics::textHash(""), "cbf29ce484222325");
  EXPECT_EQ(Diagnostics::textHash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(Diagnostics::textHash("你好").size(), 16u);
}

TEST(QwenSessionDiagnosticsTest, TraceJsonHasExactlyTheDocumentedKeys) {
  const auto dropped = nlohmann::json::parse(
      Diagnostics::droppedTracesJson({{3, "gate", 2, Diagnostics::textHash("hi"), std::nullopt}}));
  ASSERT_EQ(dropped.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : dropped[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hash", "index", "len", "reason"}));
  EXPECT_TRUE(dropped[0]["index"].is_number());

  DisplayCandidateTrace trace;
  trace.updateIndex = 1;
  trace.decision = "publish";
  trace.reason = "accepted";
  trace.length = 2;
  trace.textHash = Diagnostics::textHash("你好");
  trace.audioElapsedMs = 120;
  trace.rawText = "你好";
  trace.sourceText = "你好";
  trace.diagnostics = {{"text_shape", "cjk"}, {"len", "diagnostic wins"}};
  const auto display = nlohmann::json::parse(Diagnostics::displayTracesJson({trace}))[0];
  EXPECT_EQ(display["audio_ms"], 120);
  EXPECT_EQ(display["len"], "diagnostic wins");
  EXPECT_EQ(display["text"], "你好");
  EXPECT_EQ(display["source_len"], 2);
  EXPECT_EQ(display["source_hash"], Diagnostics::textHash("你好"));
  EXPECT_EQ(Diagnostics::droppedTracesJson({}), "[]");
}

TEST(QwenSessionDiagnosticsTest, TraceDiagnosticsSelectDecodeKeysAndLabelTheText) {
  const Diagnostics::Diagnostics runtime = {{"swift_streaming_decode_promotion_count", "1"},
                                            {"swift_streaming_decode_unlisted", "x"},
                                            {"swift_streaming_shadow_correction_text", "secret"}};
  const auto d = Diagnostics::traceDiagnostics(" 打开这个应用 ", {"Cursor"}, false, runtime);
  EXPECT_EQ(d.at("promotion_count"), "1");
  EXPECT_FALSE(d.contains("unlisted"));
  EXPECT_FALSE(d.contains("swift_streaming_shadow_correction_text"));
  EXPECT_EQ(d.at("decode_evidence"), "promotion_or_confirmed");
  EXPECT_EQ(d.at("hotword_context"), "true");
  EXPECT_EQ(d.at("has_runtime_hotwords"), "true");
  EXPECT_EQ(d.at("contains_hotword"), "false");
  EXPECT_EQ(d.at("stability_risk"), "app_marker_without_hotword");
  EXPECT_EQ(d.at("text_shape"), "cjk");

  const struct {
    const char* text;
    bool prior;
    Diagnostics::Diagnostics runtime;
    const char* risk;
  } kRisks[] = {
      {"", false, {}, "empty"},
      {"cursor 你好", false, {}, "hotword_anchored"},
      {"嗯嗯", false, {}, "filler"},
      {"开会", false, {{"swift_streaming_decode_promotion_count", "2"}}, "short_cjk_backed"},
      {"开会 ok", false, {{"swift_streaming_decode_promotion_count", "2"}}, "decode_backed"},
      {"开会了吗", false, {}, "short_cjk_unbacked"},
      {"open it", false, {}, "short_latin_unbacked"},
      {"我们今天下午三点开会", true, {}, "prior_context"},
      {"我们今天下午三点开会", false, {}, "low"},
  };
  for (const auto& c : kRisks) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Diagnostics::stabilityRisk(c.text, {"Cursor"}, c.prior, c.runtime), c.risk);
  }
}

TEST(QwenSessionDiagnosticsTest, DecodeEntriesAreRekeyedByLabel) {
  const auto kept = Diagnostics::decodeEntries({{"swift_streaming_decode_ms", "4"}, {"other", "x"}});
  EXPECT_EQ(kept, (Diagnostics::Diagnostics{{"swift_streaming_decode_ms", "4"}}));
  EXPECT_EQ(Diagnostics::rekeyedDecodeEntries(kept, "first"),
            (Diagnostics::Diagnostics{{"swift_streaming_first_decode_ms", "4"}}));
}

}  // namespace
}  // namespace parlix
