// The batch client's pure parts: error texts, answer parsing, spacing, the silence gate,
// option-list cleaning and each provider's request fields.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Speech/CloudTympan.h"
#include "Platform/Audio/WavFile.h"
#include "Platform/Net/Url.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using Case = CloudTympanError::Case;

std::vector<uint8_t> wav(const std::vector<int16_t>& samples, int channels = 1) {
  const std::span pcm(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
  return platform::WavFile::make(pcm, channels, 16000);
}

TEST(CloudTympanErrorTest, DescriptionsCarryAtMostTheLengthOfAProviderText) {
  const struct {
    CloudTympanError error;
    const char* text;
  } kCases[] = {
      {CloudTympanError::requestFailed(500, "abcd"), "请求失败(500)，响应详情已脱敏(chars=4)"},
      {CloudTympanError::requestFailed(-1, "无效响应"), "请求失败(-1)，响应详情已脱敏(chars=4)"},
      {CloudTympanError::requestFailed(408, ""), "请求失败(408)"},
      {CloudTympanError::httpError(404, ""), "验证失败 (HTTP 404)"},
      {CloudTympanError::httpError(404, "nope"), "验证失败 (HTTP 404)，响应详情已脱敏(chars=4)"},
      {CloudTympanError::httpError(401, "secret body"), "API Key 无效或已过期"},
      {CloudTympanError::httpError(405, ""), "验证端点不可用，请检查网络"},
      {CloudTympanError::elevenLabsQuotaNearlyExhausted(120, 10000),
       "ElevenLabs 额度几乎用尽，剩余 120 / 10000，本次识别可能失败"},
      {CloudTympanError::elevenLabsQuotaExceeded("3月1日"), "ElevenLabs STT 额度已用尽，下次重置：3月1日"},
      {CloudTympanError::elevenLabsQuotaExceeded(std::nullopt), "ElevenLabs STT 额度已用尽"},
      {CloudTympanError::noTextReturned(), "返回结果中没有文本"},
  };
  for (const auto& c : kCases) EXPECT_STREQ(c.error.what(), c.text);
  EXPECT_EQ(CloudTympan::responseBodySummary(""), "body_chars=0, body_hash=fnv1a64:cbf29ce484222325");
  EXPECT_EQ(CloudTympan::redactedURL("https://x/y?a=1&api_key=s3cret&b=2"), "https://x/y?a=1&api_key=REDACTED&b=2");
}

TEST(CloudTympanParsingTest, TranscriptTextComesFromTheFirstUsableMember) {
  const struct {
    const char* answer;
    const char* text;
  } kCases[] = {
      {"hello\n", "hello"},
      {R"({"text":"a","transcript":"b"})", "a"},
      {R"({"text":"","transcription":"c"})", "c"},
      {R"({"text":"","transcripts":[{"text":" a "},{"text":""},{"text":"b"}]})", "a\nb"},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"},{"text":"y"}]}}]})", "x"},
      {R"([1,2])", ""},
      {R"({"transcripts":[]})", ""},
      {"\xff\xfe", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(CloudTympan::extractTranscriptText(c.answer), c.text) << c.answer;
  EXPECT_EQ(CloudTympan::extractDeepgramTranscript(R"({"results":{}})"), "");
  EXPECT_EQ(CloudTympan::extractDeepgramTranscript(
                R"({"results":{"channels":[{"alternatives":[{"transcript":"你 好 ， 世 界 1 2"}]}]}})"),
            "你好，世界 12");
}

TEST(CloudTympanParsingTest, SpacingIsRemovedOnlyBetweenHanPunctuationAndDigits) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"我 们 好", "我们好"},
      {"1 2 3", "123"},
      {"你好 ，世界", "你好，世界"},
      {"你好， 世界", "你好，世界"},
      {"中 文 English text", "中文 English text"},
      {"价格 5 元", "价格 5 元"},
      {"第 2 0 2 4 年", "第 2024 年"},
      {"中\n文", "中文"},
      {"中 , 文", "中 , 文"},
      {"１ ２", "１ ２"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(CloudTympan::normalizeCJKSpacing(c.in), c.out) << c.in;
}

TEST(CloudTympanSilenceGateTest, ShortQuietAndUnreadableRecordings) {
  auto log = test::LogRecorder::install();
  std::vector<int16_t> square(16000);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 8) % 2 ? 32767 : -32767;
  auto bits24 = wav(square);
  bits24[34] = 24;
  auto noChannels = wav(square);
  noChannels[22] = 0;
  auto notRiff = wav(square);
  notRiff[0] = 'X';
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    bool silent;
    const char* logged;
  } kCases[] = {
      // Too short to read at all goes to the provider (it decides, not the gate).
      {"45 bytes", std::vector<uint8_t>(45, 0), false, nullptr},
      {"one sample", wav({1000}), true, "[Groq/VAD] Duration 门命中：0.000s < 0.3s"},
      {"not RIFF", notRiff, false, nullptr},
      {"24 bits", bits24, false, nullptr},
      {"no channels", noChannels, false, nullptr},
      {"a second of zeros", wav(std::vector<int16_t>(16000, 0)), true,
       "[Groq/VAD] RMS 门命中：-120.0dB < -50.0dB (duration=1.00s)"},
      {"full-scale square", wav(square), false, nullptr},
      {"exactly 0.3 s of loud audio", wav(std::vector<int16_t>(4800, 20000)), false, nullptr},
      {"stereo second, quiet", wav(std::vector<int16_t>(32000, 1), 2), true, "(duration=1.00s)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto before = log->lines().size();
    EXPECT_EQ(CloudTympan::isLikelySilentWAV(c.data), c.silent);
    const auto lines = log->lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_NE(lines.back().find(c.logged), std::string::npos) << lines.back();
    } else {
      EXPECT_EQ(lines.size(), before);
    }
  }
}

TEST(CloudTympanFieldsTest, OptionListsAreCleanedBeforeTheyAreSent) {
  EXPECT_EQ(CloudTympan::sanitizeTimestampGranularities(std::vector<std::string>{" word ", "WORD", "segment", "char"}),
            (std::vector<std::string>{"word", "segment"}));
  EXPECT_TRUE(CloudTympan::sanitizeTimestampGranularities(std::nullopt).empty());
  EXPECT_EQ(CloudTympan::normalizeStringList(std::vector<std::string>{" PERSON ", "person", ""}),
            std::vector<std::string>{"person"});
  EXPECT_EQ(CloudTympan::sanitizeKeyterms({"one two three four five six seven", std::string(60, 'a'), "has {brace",
                                           "Alpha", "alpha", "Alpha", "   "}),
            (std::vector<std::string>{"one two three four five", std::string(49, 'a'), "Alpha", "alpha"}));
  std::vector<std::string> many;
  for (int i = 0; i < 1200; ++i) many.push_back("term" + std::to_string(i));
  const auto kept = CloudTympan::sanitizeKeyterms(many);
  ASSERT_EQ(kept.size(), 1000u);
  EXPECT_EQ(kept.back(), "term999");
}

// ---- requests

ASRResolvedModelCapabilities groqLike() { return *ASRModelCatalog::baseCapabilities(ASREngine::groq); }

struct Fields {
  std::vector<std::pair<std::string, std::string>> parts;
  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : parts) {
      if (n == name) out.push_back(v);
    }
    return out;
  }
  bool has(const std::string& name) const { return !all(name).empty(); }
};

Fields build(ASREngine engine, const std::string& model, const std::vector<std::string>& languages,
             const std::optional<ASRAdvancedConfig>& config, const ASRResolvedModelCapabilities& capabilities,
             std::string* url = nullptr) {
  const std::vector<uint8_t> audio = wav({1, 2, 3});
  const std::string key = "k";
  const std::string language = languages.empty() ? "" : languages.front();
  const auto batch =
      CloudTympan::makeBatchRequest({audio, engine, key, model, language, languages, config, capabilities});
  if (url) *url = batch.request.url;
  Fields fields;
  if (!batch.request.form.empty()) {
    EXPECT_EQ(batch.request.form.front().name, "file");
    EXPECT_EQ(batch.request.form.front().fileName, "audio.wav");
    EXPECT_EQ(batch.request.form.front().contentType, "audio/wav");
    for (std::size_t i = 1; i < batch.request.form.size(); ++i) {
      fields.parts.emplace_back(batch.request.form[i].name, batch.request.form[i].data);
    }
  } else if (const auto items = platform::Url::parse(batch.request.url)->queryItems()) {
    for (const auto& item : *items) fields.parts.emplace_back(item.name, item.value.value_or(""));
  }
  return fields;
}

ASRAdvancedConfig withGroq(GroqASRAdvancedOptions options) {
  ASRAdvancedConfig config;
  config.groq = options;
  return config;
}

TEST(CloudTympanRequestsTest, GroqSendsWhatTheModelTakes) {
  auto log = test::LogRecorder::install();
  auto noLanguage = groqLike();
  noLanguage.supportsLanguage = false;
  auto fields = build(ASREngine::groq, "whisper-large-v3-turbo", {"zh"}, std::nullopt, noLanguage);
  EXPECT_FALSE(fields.has("language"));
  EXPECT_EQ(log->count("⚠️ [Whisper] 无法映射语言代码 'zh' 为 ISO-639-1，省略 language 参数"), 1u);
  build(ASREngine::groq, "m", {}, std::nullopt, noLanguage);
  EXPECT_EQ(log->count("[Whisper]"), 1u);

  auto wordOnly = groqLike();
  wordOnly.supportedTimestampGranularities = {"word"};
  fields = build(ASREngine::groq, "m", {"zh-CN"},
                 withGroq({.temperature = 1.7,
                           .responseFormat = "verbose_json",
                           .timestampGranularities = std::vector<std::string>{"word", "segment", "char"}}),
                 wordOnly);
  EXPECT_EQ(fields.all("model"), std::vector<std::string>{"m"});
  EXPECT_EQ(fields.all("language"), std::vector<std::string>{"zh"});
  EXPECT_EQ(fields.all("response_format"), std::vector<std::string>{"verbose_json"});
  EXPECT_EQ(fields.all("temperature"), std::vector<std::string>{"1.0"});
  EXPECT_EQ(fields.all("timestamp_granularities[]"), std::vector<std::string>{"word"});

  fields = build(ASREngine::groq, "m", {}, std::nullopt, groqLike());
  EXPECT_EQ(fields.all("temperature"), std::vector<std::string>{"0.0"});
  EXPECT_EQ(fields.all("response_format"), std::vector<std::string>{"json"});
  EXPECT_FALSE(fields.has("timestamp_granularities[]"));
}

ASRAdvancedConfig withElevenLabs(ElevenLabsAdvancedOptions options) {
  ASRAdvancedConfig config;
  config.elevenLabs = options;
  return config;
}

TEST(CloudTympanRequestsTest, ElevenLabsFieldsFollowTheBatchOptions) {
  const auto caps = *ASRModelCatalog::baseCapabilities(ASREngine::elevenLabs);
  std::string url;
  auto fields = build(ASREngine::elevenLabs, "scribe_v2", {"zh", "en"}, std::nullopt, caps, &url);
  EXPECT_FALSE(fields.has("language_code"));
  EXPECT_EQ(url.find('?'), std::string::npos);
  fields =
      build(ASREngine::elevenLabs, "scribe_v2", {" en ", ""}, withElevenLabs({.enableLogging = false}), caps, &url);
  EXPECT_EQ(fields.all("language_code"), std::vector<std::string>{"eng"});
  EXPECT_TRUE(url.ends_with("/v1/speech-to-text?enable_logging=false")) << url;

  ElevenLabsBatchAdvancedOptions combined{.timestampsGranularity = ElevenLabsBatchTimestampGranularity::none,
                                          .diarize = true,
                                          .numSpeakers = 3,
                                          .useMultiChannel = true,
                                          .multichannelOutputStyle = ElevenLabsMultichannelOutputStyle::combined,
                                          .entityDetection = std::vector<std::string>{"all"},
                                          .useSpeakerLibrary = true};
  fields = build(ASREngine::elevenLabs, "m", {}, withElevenLabs({.batch = combined}), caps);
  EXPECT_EQ(fields.all("timestamps_granularity"), std::vector<std::string>{"word"});
  EXPECT_EQ(fields.all("diarize"), std::vector<std::string>{"false"});
  EXPECT_EQ(fields.all("multichannel_output_style"), std::vector<std::string>{"combined"});
  for (const char* absent : {"num_speakers", "entity_detection", "entity_redaction", "use_speaker_library"}) {
    EXPECT_FALSE(fields.has(absent)) << absent;
  }

  ElevenLabsBatchAdvancedOptions entities{.seed = -5,
                                          .diarize = true,
                                          .numSpeakers = 0,
                                          .entityDetection = std::vector<std::string>{"ALL"},
                                          .entityRedaction = std::vector<std::string>{"person", "email"},
                                          .entityRedactionMode = ElevenLabsEntityRedactionMode::entityType};
  fields = build(ASREngine::elevenLabs, "m", {},
                 withElevenLabs({.keyterms = std::vector<std::string>{"Parlix"}, .batch = entities}), caps);
  EXPECT_EQ(fields.all("keyterms"), std::vector<std::string>{"Parlix"});
  EXPECT_EQ(fields.all("seed"), std::vector<std::string>{"0"});
  EXPECT_EQ(fields.all("num_speakers"), std::vector<std::string>{"1"});
  EXPECT_EQ(fields.all("entity_detection"), std::vector<std::string>{"all"});
  EXPECT_EQ(fields.all("entity_redaction"), (std::vector<std::string>{"person", "email"}));
  EXPECT_EQ(fields.all("entity_redaction_mode"), std::vector<std::string>{"entity_type"});

  entities.entityDetection = std::vector<std::string>{"person"};
  entities.entityRedaction = std::vector<std::string>{"email"};
  entities.numSpeakers = 50;
  fields = build(ASREngine::elevenLabs, "m", {}, withElevenLabs({.batch = entities}), caps);
  EXPECT_FALSE(fields.has("entity_redaction"));
  EXPECT_FALSE(fields.has("entity_redaction_mode"));
  EXPECT_EQ(fields.all("num_speakers"), std::vector<std::string>{"32"});
}

ASRAdvancedConfig withDeepgram(DeepgramAdvancedOptions options) {
  ASRAdvancedConfig config;
  config.deepgram = options;
  return config;
}

TEST(CloudTympanRequestsTest, DeepgramQueryItemsFollowTheOptionsAndThePlan) {
  const auto caps = *ASRModelCatalog::baseCapabilities(ASREngine::deepgram);
  auto fields = build(ASREngine::deepgram, "nova-3", {"en"}, std::nullopt, caps);
  EXPECT_EQ(fields.parts.front(), (std::pair<std::string, std::string>{"model", "nova-3"}));
  EXPECT_EQ(fields.all("punctuate"), std::vector<std::string>{"true"});
  EXPECT_EQ(fields.all("smart_format"), std::vector<std::string>{"true"});
  EXPECT_TRUE(fields.has("language") || fields.has("detect_language"));

  DeepgramAdvancedOptions options;
  options.dictation = true;
  options.punctuate = false;
  options.uttSplit = 9;
  options.diarizeModel = " V2 ";
  options.keywords = "Parlix,, Tympan";
  fields = build(ASREngine::deepgram, "nova-3", {"en"}, withDeepgram(options), caps);
  EXPECT_EQ(fields.all("punctuate"), std::vector<std::string>{"true"});
  EXPECT_EQ(fields.all("utterances"), std::vector<std::string>{"true"});
  EXPECT_EQ(fields.all("utt_split"), std::vector<std::string>{"5.0"});
  EXPECT_EQ(fields.all("diarize_model"), std::vector<std::string>{"v2"});
  EXPECT_FALSE(fields.all("keyterm").empty());
  EXPECT_FALSE(fields.has("keywords"));

  options = {};
  options.utterances = false;
  options.uttSplit = 1;
  options.diarizeModel = "v3";
  options.keywords = "Parlix";
  fields = build(ASREngine::deepgram, "nova-2", {"en"}, withDeepgram(options), caps);
  EXPECT_EQ(fields.all("utterances"), std::vector<std::string>{"false"});
  EXPECT_FALSE(fields.has("utt_split"));
  EXPECT_FALSE(fields.has("diarize_model"));
  EXPECT_EQ(fields.all("keywords"), std::vector<std::string>{"Parlix"});
  EXPECT_FALSE(
      build(ASREngine::deepgram, "flux-general-multi", {"en"}, withDeepgram(options), caps).all("keyterm").empty());
}

TEST(CloudTympanRequestsTest, OpenRouterSendsALanguageOnlyWhenOneIsLeft) {
  const auto caps = *ASRModelCatalog::baseCapabilities(ASREngine::openRouter);
  const std::vector<uint8_t> audio = wav({1});
  const std::string key = "k", model = "m";
  auto body = [&](std::vector<std::string> languages) {
    const std::string language = languages.front();
    return CloudTympan::openRouterBody(
        {audio, ASREngine::openRouter, key, model, language, languages, std::nullopt, caps});
  };
  const auto one = body({"en", " "});
  EXPECT_EQ(one.value("language", ""), "en");
  EXPECT_EQ(one["temperature"], 0.0);
  EXPECT_EQ(one["input_audio"]["format"], "wav");
  EXPECT_FALSE(body({"en", "fr"}).contains("language"));
}

}  // namespace
}  // namespace parlix
