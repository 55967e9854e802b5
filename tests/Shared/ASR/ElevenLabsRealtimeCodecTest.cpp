// ElevenLabs realtime protocol: chunking, query and URL, client and provider messages,
// start-up errors and the language policy.
#include <gtest/gtest.h>

#include "GoldenFile.h"
#include "Shared/ASR/ElevenLabsRealtimeCodec.h"

namespace parlix {
namespace {

using C = ElevenLabsRealtimeCodec;
using Terms = std::vector<std::string>;
using Msg = ElevenLabsRealtimeMessage;

std::vector<uint8_t> bytes(std::size_t n) { return std::vector<uint8_t>(n, 7); }

std::vector<std::size_t> sizes(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<std::size_t> out;
  for (const auto& c : chunks) out.push_back(c.size());
  return out;
}

ElevenLabsRealtimeQuery query(const std::optional<ElevenLabsAdvancedOptions>& options, Terms keyterms = {},
                              Terms secondary = {}, bool timestamps = false) {
  return C::makeDefaultRealtimeQuery(std::string(C::defaultModelId), std::string(C::defaultAudioFormat), "zh",
                                     secondary, keyterms, false, timestamps, options);
}

bool hasItem(const ElevenLabsRealtimeQuery& q, const std::string& name) {
  for (const auto& [n, v] : q.toQueryItems()) {
    if (n == name) return true;
  }
  return false;
}

std::string item(const ElevenLabsRealtimeQuery& q, const std::string& name) {
  for (const auto& [n, v] : q.toQueryItems()) {
    if (n == name) return v;
  }
  return "(none)";
}

TEST(ElevenLabsAudioChunkerTest, SendsFirstAudioAtOnceThenFullChunks) {
  EXPECT_EQ(ElevenLabsAudioChunker(16000, 1, 100).bytesPerChunk(), 3200);
  EXPECT_EQ(ElevenLabsAudioChunker(1, 1, 400).bytesPerChunk(), 1);

  ElevenLabsAudioChunker chunker(16000, 1, 100);
  EXPECT_TRUE(chunker.append({}).empty());
  EXPECT_EQ(sizes(chunker.append(bytes(100))), std::vector<std::size_t>{100});
  EXPECT_EQ(sizes(chunker.append(bytes(5000))), std::vector<std::size_t>{3200});
  EXPECT_EQ(chunker.bufferedBytes(), 1800);
  EXPECT_EQ(chunker.flush()->size(), 1800u);
  EXPECT_EQ(chunker.flush(), std::nullopt);

  chunker.reset();
  EXPECT_EQ(sizes(chunker.append(bytes(10000))), std::vector<std::size_t>{10000});
  EXPECT_EQ(sizes(chunker.append(bytes(6500))), (std::vector<std::size_t>{3200, 3200}));
  EXPECT_EQ(chunker.bufferedBytes(), 100);
}

TEST(ElevenLabsRealtimeQueryTest, VoiceActivityValuesAreClampedOrLeftOut) {
  const auto plain = query(std::nullopt);
  EXPECT_EQ(item(plain, "commit_strategy"), "vad");
  EXPECT_EQ(item(plain, "vad_silence_threshold_secs"), "1.5");
  EXPECT_EQ(item(plain, "vad_threshold"), "0.4");
  EXPECT_FALSE(hasItem(plain, "min_speech_duration_ms"));
  EXPECT_FALSE(hasItem(plain, "min_silence_duration_ms"));

  const struct {
    double silence, threshold;
    int64_t speech;
    const char *silenceText, *thresholdText, *speechText;
  } kClamps[] = {{0.1, 0.0, 10, "0.3", "0.1", "50"}, {5, 1, 5000, "3.0", "0.9", "2000"}};
  for (const auto& c : kClamps) {
    const auto q = query(ElevenLabsAdvancedOptions{.vadSilenceThresholdSecs = c.silence, .vadThreshold = c.threshold,
                                                   .minSpeechDurationMs = c.speech});
    EXPECT_EQ(item(q, "vad_silence_threshold_secs"), c.silenceText);
    EXPECT_EQ(item(q, "vad_threshold"), c.thresholdText);
    EXPECT_EQ(item(q, "min_speech_duration_ms"), c.speechText);
  }

  const auto manual = query(ElevenLabsAdvancedOptions{.commitStrategy = ElevenLabsCommitStrategy::manual,
                                                      .vadSilenceThresholdSecs = 1.0});
  EXPECT_EQ(item(manual, "commit_strategy"), "manual");
  for (const char* name : {"vad_silence_threshold_secs", "vad_threshold", "min_speech_duration_ms",
                           "min_silence_duration_ms"}) {
    EXPECT_FALSE(hasItem(manual, name)) << name;
  }
}

TEST(ElevenLabsRealtimeQueryTest, SwitchesAndTermsFollowTheirRules) {
  const auto timestamps = query(ElevenLabsAdvancedOptions{.includeTimestamps = true, .filterBackgroundAudio = false});
  EXPECT_FALSE(hasItem(timestamps, "filter_background_audio"));
  const auto noStamps = query(ElevenLabsAdvancedOptions{.includeTimestamps = false, .noVerbatim = false});
  EXPECT_FALSE(hasItem(noStamps, "include_timestamps"));
  EXPECT_EQ(item(noStamps, "no_verbatim"), "false");

  Terms sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back("t" + std::to_string(i));
  EXPECT_EQ(query(std::nullopt, sixty).fields().keyterms.size(), 50u);
  EXPECT_EQ(ElevenLabsRealtimeQuery::normalizeKeyterms({std::string(30, 'a'), std::string(20, 'a') + "b", " x", "x"}),
            (Terms{std::string(20, 'a'), "x"}));
  EXPECT_EQ(query(ElevenLabsAdvancedOptions{.keyterms = Terms{"opt"}}, {"arg"}).fields().keyterms,
            (Terms{"arg", "opt"}));
  EXPECT_EQ(ElevenLabsRealtimeQuery::normalizeSecondaryLanguages({"zh", " en", "en", "", "EN"}, "zh"),
            (Terms{"en", "EN"}));
}

TEST(ElevenLabsRealtimeCodecTest, UrlsAndMessagesMatchGolden) {
  std::string lines;
  auto line = [&lines](const std::string& name, const std::string& value) { lines += name + ": " + value + "\n"; };
  line("url default", C::makeRealtimeURL(query(std::nullopt)));
  line("url manual", C::makeRealtimeURL(query(ElevenLabsAdvancedOptions{.commitStrategy = ElevenLabsCommitStrategy::manual})));
  line("url options", C::makeRealtimeURL(query(
                          ElevenLabsAdvancedOptions{.keyterms = Terms{"Parlix & Co", "扬声器"}, .vadThreshold = 0.55,
                                                    .minSilenceDurationMs = 300, .includeLanguageDetection = true,
                                                    .noVerbatim = true, .filterBackgroundAudio = true,
                                                    .enableLogging = false},
                          {"C++"}, {"en", "ja"})));
  line("chunk", C::encodeInputChunk({.audio_base_64 = "AAEC", .commit = false, .sample_rate = 16000}));
  line("chunk with context", C::encodeInputChunk({.audio_base_64 = "", .commit = true, .sample_rate = 16000,
                                                  .previous_text = "上一句/last \"one\""}));
  for (const char* message :
       {R"({"message_type":"session_started","session_id":"abc"})", R"({"message_type":"partial_transcript","text":"hel"})",
        R"({"message_type":"committed_transcript_with_timestamps","text":"hello","words":[]})",
        R"({"message_type":"partial_transcript","text":""})", R"({"message_type":"auth_error","error":" Invalid key "})",
        R"({"message_type":"committed_transcript","text":7})", "not json"}) {
    const auto decoded = C::decodeMessage(message);
    std::string outcome = "unreadable";
    if (decoded) {
      const auto parsed = C::parseResult(*decoded);
      outcome = parsed ? (parsed->isFinal ? "final " : "partial ") + parsed->text
                       : "no result (" + C::startupFailureDescription(*decoded) + ")";
    }
    line(std::string("message ") + message, outcome);
  }
  const std::string path = PARLIX_GOLDEN_DIR "/elevenlabs_realtime.txt";
  EXPECT_EQ(lines, test::readFile(path)) << "actual content:\n" << lines;

  const auto request = C::makeRealtimeRequest("key-1", query(std::nullopt));
  EXPECT_EQ(request.url, C::makeRealtimeURL(query(std::nullopt)));
  EXPECT_EQ(request.timeoutSeconds, 60);
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"xi-api-key", "key-1"}}));

  const ElevenLabsInputAudioChunk chunk{.audio_base_64 = "AAEC", .commit = true, .sample_rate = 16000,
                                        .previous_text = "x"};
  EXPECT_EQ(nlohmann::json::parse(C::encodeInputChunk(chunk)).get<ElevenLabsInputAudioChunk>(), chunk);
}

TEST(ElevenLabsRealtimeCodecTest, ClassifiesOnlyPartialAndCommittedTranscripts) {
  EXPECT_EQ(C::parseResult(Msg{.text = "x"}), std::nullopt);
  EXPECT_EQ(C::parseResult(Msg{.message_type = "committed_transcript", .text = " "}),
            (ElevenLabsParsedResult{" ", true}));
  EXPECT_EQ(C::parseResult(Msg{.message_type = "x_committed_transcript", .text = "a"}), std::nullopt);
  EXPECT_EQ(C::decodeMessage("[1]"), std::nullopt);
  EXPECT_EQ(C::decodeMessage(R"({"code":401})"), std::nullopt);
  EXPECT_EQ(C::decodeMessage(R"({"code":null,"other":1})"), Msg{});
}

TEST(ElevenLabsRealtimeCodecTest, MapsRefusedStartsToErrors) {
  EXPECT_EQ(C::startupFailureDescription(Msg{.error = "  bad  "}), "error=bad");
  EXPECT_EQ(C::startupFailureDescription(Msg{}), "unknown");
  using Case = SharedError::Case;
  const struct {
    const char* name;
    Msg message;
    Case expected;
  } kCases[] = {
      {"401 code", Msg{.code = "401"}, Case::asrEngineAuthFailed},
      {"quota in capitals", Msg{.error = "QUOTA exceeded"}, Case::asrEngineQuotaExceeded},
      {"throttled type", Msg{.message_type = "throttled"}, Case::asrEngineRateLimited},
      {"quota beats 401", Msg{.code = "401", .reason = "insufficient_funds"}, Case::asrEngineQuotaExceeded},
      {"other", Msg{.message_type = "input_error"}, Case::asrEngineUnavailable},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(C::startupFailureError(c.message).errorCase(), c.expected);
  }
  EXPECT_EQ(C::startupFailureError(Msg{.message_type = "input_error"}).message(),
            "ElevenLabs 验证失败: message_type=input_error");
  EXPECT_EQ(C::startupFailureError(Msg{.code = "401"}).reason(), "code=401");
  EXPECT_EQ(C::startupFailureError(Msg{.code = "401"}).engine(), "ElevenLabs");
}

TEST(ElevenLabsLanguagePolicyTest, SendsTheTrimmedPreferredCodeOnly) {
  EXPECT_EQ(ElevenLabsLanguagePolicy::resolveLanguageCode(" en ", {"zh"}), "en");
  EXPECT_EQ(ElevenLabsLanguagePolicy::resolveLanguageCode("  ", {"zh"}), std::nullopt);
  EXPECT_EQ(ElevenLabsLanguagePolicy::resolveLanguageCode(std::nullopt, {"zh"}), std::nullopt);
}

}  // namespace
}  // namespace parlix
