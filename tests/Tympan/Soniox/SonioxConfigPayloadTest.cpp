// The configuration message of a Soniox-protocol connection, key by key.
#include <gtest/gtest.h>

#include "Tympan/Soniox/SonioxConfigPayload.h"
#include "Tympan/Soniox/SonioxEngineDelegate.h"
#include "Tympan/Soniox/SonioxResumeAudioBuffer.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using nlohmann::json;

GlobalASRConfig configWith(std::optional<SonioxAdvancedOptions> options, std::string primary = "zh-CN",
                           std::vector<std::string> secondary = {}) {
  GlobalASRConfig config;
  config.sonioxAdvanced = std::move(options);
  config.primaryLanguage = std::move(primary);
  config.secondaryLanguages = std::move(secondary);
  return config;
}

TEST(SonioxConfigPayloadTest, EveryKeyWithItsDefaultClampAndCondition) {
  auto logs = test::LogRecorder::install();
  const json base = {{"model", "stt-rt-v5"},
                     {"audio_format", "pcm_s16le"},
                     {"sample_rate", 16000},
                     {"num_channels", 1},
                     {"enable_endpoint_detection", true},
                     {"max_non_final_tokens_duration_ms", 2000},
                     {"max_endpoint_delay_ms", 2000},
                     {"language_hints", {"zh"}},
                     {"language_hints_strict", true},
                     {"enable_language_identification", false}};
  const auto with = [&](json changes) {
    json out = base;
    out.merge_patch(changes);
    return out;
  };
  const struct {
    const char* name;
    std::optional<std::string> model;
    std::optional<std::string> key;
    GlobalASRConfig config;
    EngineType engine;
    json expected;
  } kCases[] = {
      {"defaults with the provider's key", std::nullopt, "sk-1", configWith(std::nullopt), EngineType::soniox,
       with({{"api_key", "sk-1"}})},
      {"clamped up", std::nullopt, std::nullopt,
       configWith(SonioxAdvancedOptions{.maxNonFinalTokensDurationMs = 100, .maxEndpointDelayMs = 400}),
       EngineType::soniox, with({{"max_non_final_tokens_duration_ms", 360}, {"max_endpoint_delay_ms", 500}})},
      {"clamped down", std::nullopt, std::nullopt,
       configWith(SonioxAdvancedOptions{.maxNonFinalTokensDurationMs = 9000, .maxEndpointDelayMs = 5000}),
       EngineType::soniox, with({{"max_non_final_tokens_duration_ms", 6000}, {"max_endpoint_delay_ms", 3000}})},
      {"limits kept", std::nullopt, std::nullopt,
       configWith(SonioxAdvancedOptions{.maxNonFinalTokensDurationMs = 6000, .maxEndpointDelayMs = 500}),
       EngineType::soniox, with({{"max_non_final_tokens_duration_ms", 6000}, {"max_endpoint_delay_ms", 500}})},
      {"diarization turns endpointing off", std::nullopt, std::nullopt,
       configWith(SonioxAdvancedOptions{.maxEndpointDelayMs = 900, .enableSpeakerDiarization = true}),
       EngineType::soniox,
       with({{"enable_speaker_diarization", true}, {"enable_endpoint_detection", false}, {"max_endpoint_delay_ms", nullptr}})},
      {"older model drops an explicit delay", "stt-rt-v3", std::nullopt,
       configWith(SonioxAdvancedOptions{.maxEndpointDelayMs = 1500}), EngineType::soniox,
       with({{"model", "stt-rt-v3"}, {"max_endpoint_delay_ms", nullptr}})},
      {"capitals and blanks", "  STT-RT-V6-preview \n", std::nullopt, configWith(std::nullopt), EngineType::soniox,
       with({{"model", "STT-RT-V6-preview"}})},
      {"the gateway's model, no key", "parlix-asr-1", std::nullopt, configWith(std::nullopt), EngineType::parlixCloud,
       with({{"model", "parlix-asr-1"}})},
      {"two languages", std::nullopt, std::nullopt, configWith(std::nullopt, "en-US", {"ja-JP"}), EngineType::soniox,
       with({{"language_hints", {"en", "ja"}}, {"language_hints_strict", false}, {"enable_language_identification", true}})},
      {"no convertible language", std::nullopt, std::nullopt, configWith(std::nullopt, "x-unknown"), EngineType::soniox,
       with({{"language_hints", nullptr}, {"language_hints_strict", nullptr}, {"enable_language_identification", true}})},
      {"terms become the context", std::nullopt, std::nullopt,
       configWith(SonioxAdvancedOptions{.contextTerms = std::vector<std::string>{"Parlix", "Tympan"}}),
       EngineType::soniox, with({{"context", {{"terms", {"Parlix", "Tympan"}}}}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SonioxConfigPayload::make(c.model, c.key, 16000, 1, c.config, c.engine), c.expected);
  }
  EXPECT_EQ(logs->count("[Soniox] maxNonFinalTokensDurationMs 100 超出范围，已修正为 360"), 1u);
  EXPECT_EQ(logs->count("[Soniox] maxEndpointDelayMs 5000 超出范围，已修正为 3000"), 1u);
  EXPECT_EQ(logs->count("超出范围"), 4u);
  EXPECT_EQ(logs->count("[Soniox] model=stt-rt-v3 不支持 max_endpoint_delay_ms，用户显式配置 1500 已被忽略"), 1u);
  EXPECT_EQ(logs->count("[Soniox] 使用控制面 model=parlix-asr-1"), 1u);
  EXPECT_EQ(logs->count("maxNonFinalTokensDurationMs=2000 (default), maxEndpointDelayMs=2000 (default)"), 6u);
  EXPECT_EQ(logs->count("[Soniox] 语言配置: [\"en\", \"ja\"], strict=false, langId=true"), 1u);
}

TEST(SonioxEngineHelpersTest, FaultPointsKeysPeriodsAndTheResumeBuffer) {
  EXPECT_EQ(SonioxEngineDelegate::parseFaultPoints(" 3000,1000,x"), (std::vector<int64_t>{1000, 3000}));
  EXPECT_EQ(SonioxEngineDelegate::parseFaultPoints("+5,\t-2 , ,7 ,1.5"), (std::vector<int64_t>{-2, 5, 7}));
  EXPECT_TRUE(SonioxEngineDelegate::parseFaultPoints("").empty());

  EXPECT_EQ(SonioxEngineDelegate::maskedKey("12345678901"), "<short len=11>");
  EXPECT_EQ(SonioxEngineDelegate::maskedKey("123456789012"), "<len=12>");

  const struct {
    std::string in;
    std::string out;
  } kPeriods[] = {
      {"Hello world。", "Hello world."},
      {"你好世界。", "你好世界。"},
      {"。", "。"},
      {"OK 好的。", "OK 好的。"},  // 2 letters of 5 visible scalars
  };
  for (const auto& c : kPeriods) EXPECT_EQ(SonioxEngineDelegate::replaceIdeographicPeriodsInLatinText(c.in), c.out);

  // Chunks leave from the front as they are confirmed or fall out of the cap, whole.
  SonioxResumeAudioBuffer buffer;
  buffer.append("aaaa", 10);
  buffer.append("", 10);
  buffer.append("bbbb", 10);
  buffer.advanceFinalizedByte(5);  // inside the second chunk: both stay but the first
  EXPECT_EQ(buffer.startByte, 4);
  EXPECT_EQ(buffer.bytes(5), (std::pair<int64_t, std::string>{5, "bbb"}));
  EXPECT_EQ(buffer.bytes(0), (std::pair<int64_t, std::string>{4, "bbbb"}));
  buffer.advanceFinalizedByte(3);  // never backwards
  EXPECT_EQ(buffer.finalizedByte, 5);
  buffer.append("cccc", 6);  // the cap drops unconfirmed audio: start passes finalized
  buffer.append("dddd", 6);
  EXPECT_EQ(buffer.startByte, 8);
  EXPECT_EQ(buffer.endByte, 16);
  EXPECT_EQ(buffer.bytes(buffer.finalizedByte), (std::pair<int64_t, std::string>{8, "ccccdddd"}));
}

}  // namespace
}  // namespace parlix
