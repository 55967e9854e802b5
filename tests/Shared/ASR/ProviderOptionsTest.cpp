// Provider option records: context cleaners and clamps, emptiness, key styles and strict
// enumerations.
#include <gtest/gtest.h>

#include "Shared/ASR/AppleSpeechAdvancedOptions.h"
#include "Shared/ASR/ElevenLabsAdvancedOptions.h"
#include "Shared/ASR/GroqASRAdvancedOptions.h"
#include "Shared/ASR/Qwen3ASRAdvancedOptions.h"
#include "Shared/ASR/SonioxAdvancedOptions.h"
#include "Shared/ASR/SpeechAnalyzerAdvancedOptions.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using Items = std::vector<ASRContextGeneralItem>;
using Terms = std::vector<std::string>;

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SonioxAdvancedOptionsTest, NormalizeTextTrimsAndCutsByCharacters) {
  EXPECT_EQ(SonioxAdvancedOptions::normalizeText(std::nullopt), std::nullopt);
  EXPECT_EQ(SonioxAdvancedOptions::normalizeText("  \n"), std::nullopt);
  EXPECT_EQ(SonioxAdvancedOptions::normalizeText(" a "), "a");
  const std::string exact(10000, 'x');
  EXPECT_EQ(SonioxAdvancedOptions::normalizeText(exact), exact);
  EXPECT_EQ(SonioxAdvancedOptions::normalizeText(exact + "y"), exact);
  const std::string emoji = repeated("👍🏽", 10000);  // two scalars each, one character
  EXPECT_EQ(SonioxAdvancedOptions::normalizeText(emoji), emoji);
}

TEST(SonioxAdvancedOptionsTest, NormalizeGeneralKeepsFirstValidItemPerKey) {
  Items ten;
  for (int i = 0; i < 10; ++i) ten.push_back({"k" + std::to_string(i), "v"});
  EXPECT_EQ(SonioxAdvancedOptions::normalizeGeneral(ten), Items(ten.begin(), ten.begin() + 8));
  EXPECT_EQ(SonioxAdvancedOptions::normalizeGeneral({{"App", "a"}, {"app", "b"}}), (Items{{"App", "a"}}));
  EXPECT_EQ(SonioxAdvancedOptions::normalizeGeneral({{"task", " "}, {"task", " write "}}), (Items{{"task", "write"}}));
  EXPECT_TRUE(SonioxAdvancedOptions::normalizeGeneral({}).empty());
}

TEST(SonioxAdvancedOptionsTest, NormalizeTermsDropsBlankAndExactRepeats) {
  EXPECT_EQ(SonioxAdvancedOptions::normalizeTerms({" Parlix ", "Parlix", "PARLIX", ""}), (Terms{"Parlix", "PARLIX"}));
  // Canonically equivalent spellings are the same term.
  EXPECT_EQ(SonioxAdvancedOptions::normalizeTerms({"caf\u00E9", "cafe\u0301"}), (Terms{"caf\u00E9"}));
}

TEST(SonioxAdvancedOptionsTest, ClampsToProviderBounds) {
  const std::pair<int64_t, int64_t> kNonFinal[] = {{100, 360}, {360, 360}, {7000, 6000}, {-5, 360}};
  for (auto [in, out] : kNonFinal) EXPECT_EQ(SonioxAdvancedOptions::clampNonFinalTokensDurationMs(in), out);
  const std::pair<int64_t, int64_t> kEndpoint[] = {{0, 500}, {2000, 2000}, {3001, 3000}};
  for (auto [in, out] : kEndpoint) EXPECT_EQ(SonioxAdvancedOptions::clampEndpointDelayMs(in), out);
}

TEST(SonioxAdvancedOptionsTest, ReadsLegacyKeysButWritesSnakeCase) {
  const auto both = CodableHelpers::decode<SonioxAdvancedOptions>(R"({"context_text":"new","contextText":"old"})");
  EXPECT_EQ(both.contextText, "new");
  const auto legacy = CodableHelpers::decode<SonioxAdvancedOptions>(
      R"({"context_terms":null,"contextTerms":["a"],"maxEndpointDelayMs":900,"enableSpeakerDiarization":true})");
  EXPECT_EQ(legacy.contextTerms, Terms{"a"});
  EXPECT_EQ(legacy.maxEndpointDelayMs, 900);
  EXPECT_EQ(legacy.enableSpeakerDiarization, std::nullopt);
  EXPECT_EQ(CodableHelpers::encode(legacy), R"({"context_terms":["a"],"max_endpoint_delay_ms":900})");
  EXPECT_THROW(CodableHelpers::decode<SonioxAdvancedOptions>(R"({"context_general":[{"key":"k"}]})"), SharedError);
}

TEST(ProviderOptionsTest, EmptinessFollowsEachRecordsRule) {
  EXPECT_TRUE((SonioxAdvancedOptions{.contextText = ""}).isEmpty());
  EXPECT_FALSE((SonioxAdvancedOptions{.contextText = " "}).isEmpty());
  const auto decoded = CodableHelpers::decode<SpeechAnalyzerAdvancedOptions>("{}");
  EXPECT_TRUE(decoded.isEmpty());
  EXPECT_EQ(CodableHelpers::encode(decoded), "{}");
  const SpeechAnalyzerAdvancedOptions emptyStrings{.contextualStrings = Terms{}};
  EXPECT_TRUE(emptyStrings.isEmpty());
  EXPECT_EQ(CodableHelpers::encode(emptyStrings), R"({"contextual_strings":[]})");

  EXPECT_TRUE((ElevenLabsAdvancedOptions{.batch = ElevenLabsBatchAdvancedOptions{}}).isEmpty());
  EXPECT_FALSE((ElevenLabsAdvancedOptions{.batch = ElevenLabsBatchAdvancedOptions{.diarize = false}}).isEmpty());
  const ElevenLabsAdvancedOptions blank{.keyterms = Terms{}, .previousText = ""};
  EXPECT_TRUE(blank.isEmpty());
  EXPECT_EQ(CodableHelpers::encode(blank), R"({"keyterms":[],"previous_text":""})");
  EXPECT_FALSE((GroqASRAdvancedOptions{.temperature = 0.0}).isEmpty());
  EXPECT_FALSE((Qwen3ASRAdvancedOptions{.language = ""}).isEmpty());
  EXPECT_NE(Qwen3ASRAdvancedOptions{.language = ""}, Qwen3ASRAdvancedOptions{});
  EXPECT_EQ(Qwen3ASRAdvancedOptions{}, Qwen3ASRAdvancedOptions{});
}

TEST(ProviderOptionsTest, EnumerationsDecodeOnlyExactRawValues) {
  const auto batch = CodableHelpers::decode<ElevenLabsBatchAdvancedOptions>(
      R"({"entity_redaction_mode":"enumerated_entity_type"})");
  EXPECT_EQ(batch.entityRedactionMode, ElevenLabsEntityRedactionMode::enumeratedEntityType);
  EXPECT_EQ(CodableHelpers::encode(batch), R"({"entity_redaction_mode":"enumerated_entity_type"})");
  for (const char* bad : {R"({"entity_redaction_mode":"enumeratedEntityType"})",
                          R"({"timestamps_granularity":"Word"})", R"({"temperature":"hot"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(CodableHelpers::decode<ElevenLabsBatchAdvancedOptions>(bad), SharedError);
  }
  EXPECT_THROW(CodableHelpers::decode<AppleSpeechAdvancedOptions>(R"({"task_hint":"Dictation"})"), SharedError);
  EXPECT_EQ(CodableHelpers::decode<AppleSpeechAdvancedOptions>(R"({"task_hint":"search"})").taskHint,
            AppleSpeechTaskHint::search);
}

TEST(ProviderOptionsTest, GroqAndOpenRouterReadOnlyTheirOwnPromptKey) {
  EXPECT_EQ(CodableHelpers::decode<GroqASRAdvancedOptions>(R"({"groq_prompt":"x"})").prompt, std::nullopt);
  EXPECT_EQ(CodableHelpers::decode<OpenRouterASRAdvancedOptions>(R"({"prompt":"x"})").groqPrompt, std::nullopt);
  EXPECT_EQ(CodableHelpers::decode<OpenRouterASRAdvancedOptions>(R"({"groq_prompt":"x"})").groqPrompt, "x");
}

TEST(ProviderOptionsTest, TextsCompareByCanonicalEquivalence) {
  EXPECT_EQ(AppleSpeechAdvancedOptions{.contextualStrings = Terms{"caf\u00E9"}},
            AppleSpeechAdvancedOptions{.contextualStrings = Terms{"cafe\u0301"}});
  EXPECT_NE(AppleSpeechAdvancedOptions{.contextualStrings = Terms{}}, AppleSpeechAdvancedOptions{});
}

}  // namespace
}  // namespace parlix
