// Transcript cleaning, fillers, context text, switches and the streaming configuration of
// the Qwen3-ASR engine.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "LocalTestSupport.h"
#include "Tympan/Local/QwenSwitches.h"
#include "Tympan/Local/QwenTranscriptParsing.h"

namespace parlix {
namespace {

TEST(QwenTranscriptParsingTest, RemovesHeadersAndLanguageMarkers) {
  const struct {
    const char* name;
    const char* text;
    std::optional<std::string> code;
    const char* expected;
  } kCases[] = {
      {"header", "language Chinese<asr_text>你好", "zh", "你好"},
      {"none language", "language None<asr_text>", "zh", ""},
      {"header after punctuation", "你好。language Chinese<asr_text>世界", "zh", "你好。世界"},
      {"ideograph before header", "你好language Chinese<asr_text>世界", "zh", "你好language Chinese<asr_text>世界"},
      {"tag without header", "<asr_text>hello", "en", "<asr_text>hello"},
      {"two headers", "language English<asr_text>hi. language English<asr_text>there", "en", "hi. there"},
      {"unknown name keeps tag", "language Klingon<asr_text>x", "en", "language Klingon<asr_text>x"},
      {"leading marker only", "language English", "en", ""},
      {"leading marker then text", "language English. Hello", "en", "Hello"},
      {"trailing marker", "Hello world. language English.", "en", "Hello world."},
      {"plain word stays", "I love language", "en", "I love language"},
      {"trailing lone word", "Hello. language", "en", "Hello."},
      {"lone word, Chinese stream", "language.", "zh-CN", ""},
      {"lone word, English stream", "language.", "en-US", "language."},
      {"lone word, no code", "language", std::nullopt, "language"},
      {"trims", "  你好  \n", "zh", "你好"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QwenTranscriptParsing::parseQwenTranscript(c.text, c.code), c.expected);
  }
}

TEST(QwenTranscriptParsingTest, StripsLeadingFillers) {
  const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"嗯，你好", "你好"},     {"Um, hello", "hello"}, {"嗯嗯嗯", ""},          {"umbrella", "umbrella"},
      {"umm hello", "umm hello"}, {"um你好", "um你好"}, {"  呃 ... 啊，开会", "开会"}, {"hello", "hello"},
      {"Hmm. MMM uh ok", "ok"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QwenTranscriptParsing::stripLeadingFillers(c.text), c.expected);
  }
}

TEST(QwenTranscriptParsingTest, ContextTextListsTrimmedHotwords) {
  EXPECT_EQ(QwenTranscriptParsing::qwenContextText({" Foo ", "", "Bar"}), "术语：Foo, Bar");
  EXPECT_EQ(QwenTranscriptParsing::qwenContextText({"a", "a"}), "术语：a, a");
  EXPECT_EQ(QwenTranscriptParsing::qwenContextText({}), "");
  EXPECT_EQ(QwenTranscriptParsing::qwenContextText({"  ", "\n"}), "");
}

TEST(QwenSwitchesTest, EnvironmentWinsAndMarkerFilesFillIn) {
  EXPECT_FALSE(QwenSwitches::qwenShadowCorrectionEnabled());
  EXPECT_FALSE(QwenSwitches::qwenAutoLanguageDetectEnabled());
  EXPECT_FALSE(QwenSwitches::qwenDebugCandidatesEnabled());
  EXPECT_FALSE(QwenSwitches::qwenFullpassDiagnosticsEnabled());
  EXPECT_FALSE(QwenSwitches::qwenPriorContextDiagnosticsEnabled());
  EXPECT_FALSE(QwenSwitches::qwenPromotionFirstPublishEnabled());

  // An empty marker file means on, except for automatic language detection.
  test::writeMarker("qwen_streaming_shadow_correction", "");
  test::writeMarker("qwen_auto_language_detect", "");
  EXPECT_TRUE(QwenSwitches::qwenShadowCorrectionEnabled());
  EXPECT_FALSE(QwenSwitches::qwenAutoLanguageDetectEnabled());

  const struct {
    const char* marker;
    bool expected;
  } kMarkers[] = {{" YES\n", true}, {"off", false}, {"maybe", true}, {"0", false}};
  for (const auto& c : kMarkers) {
    SCOPED_TRACE(c.marker);
    test::writeMarker("qwen_streaming_fullpass_diagnostics", c.marker);
    EXPECT_EQ(QwenSwitches::qwenFullpassDiagnosticsEnabled(), c.expected);
  }
  test::writeMarker("qwen_auto_language_detect", "maybe");
  EXPECT_FALSE(QwenSwitches::qwenAutoLanguageDetectEnabled());

  test::writeMarker("qwen_streaming_debug_candidates", "1");
  ::setenv("PARLIX_QWEN_STREAMING_DEBUG_CANDIDATES", "0", 1);
  EXPECT_FALSE(QwenSwitches::qwenDebugCandidatesEnabled());
  ::setenv("PARLIX_QWEN_STREAMING_DEBUG_CANDIDATES", "enabled", 1);
  EXPECT_TRUE(QwenSwitches::qwenDebugCandidatesEnabled());
  ::setenv("PARLIX_QWEN_AUTO_LANGUAGE_DETECT", " On ", 1);
  EXPECT_TRUE(QwenSwitches::qwenAutoLanguageDetectEnabled());
}

TEST(QwenSwitchesTest, StreamingConfigurationFollowsLanguageHotwordsAndSwitches) {
  GlobalASRConfig config;
  config.primaryLanguage = "zh";
  auto c = QwenSwitches::makeQwenStreamingConfiguration(config, true, false);
  EXPECT_EQ(c.language, "Chinese");
  EXPECT_FALSE(c.emitShadowCorrectionCandidates);  // no hotwords
  EXPECT_EQ(c.contextText, "");
  EXPECT_DOUBLE_EQ(c.decodeIntervalSeconds, 0.2);
  EXPECT_EQ(c.maxTokensPerPass, 512);
  EXPECT_EQ(c.minAgreementPasses, 2);
  EXPECT_EQ(c.boundaryMinAgreementPasses, 3);

  config.hotwords = {{"  "}, {"Cursor"}};
  c = QwenSwitches::makeQwenStreamingConfiguration(config, true, false);
  EXPECT_TRUE(c.emitShadowCorrectionCandidates);
  EXPECT_EQ(c.contextText, "术语：Cursor");
  EXPECT_FALSE(QwenSwitches::makeQwenStreamingConfiguration(config, false, false).emitShadowCorrectionCandidates);

  EXPECT_EQ(QwenSwitches::makeQwenStreamingConfiguration(config, false, true).language, std::nullopt);
  config.primaryLanguage = "xx-YY";
  EXPECT_EQ(QwenSwitches::makeQwenStreamingConfiguration(config, false, false).language, std::nullopt);

  test::writeMarker("qwen_streaming_prior_context_diagnostics", "on");
  EXPECT_TRUE(QwenSwitches::makeQwenStreamingConfiguration(config, false, false).emitPriorContextDiagnostics);
}

}  // namespace
}  // namespace parlix
