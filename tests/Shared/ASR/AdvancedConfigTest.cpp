// The advanced configuration: emptiness, JSON, user-preference projection and resolution,
// and the engine context projections it carries.
#include <gtest/gtest.h>

#include "GoldenFile.h"
#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/ASR/ModelSetupState.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using F = ASRContextFuel;
using K = ASRContextFuelKind;
using Src = ASRContextFuelSource;
using Surface = ASRContextSurface;

TEST(ASRAdvancedConfigTest, GoldenConfigurationRoundTripsByteForByte) {
  const std::string text = test::readFile(PARLIX_GOLDEN_DIR "/advanced_config.json");
  const auto config = CodableHelpers::decode<ASRAdvancedConfig>(text);
  EXPECT_EQ(test::goldenText(nlohmann::json(config)), text);
  EXPECT_EQ(CodableHelpers::decode<ASRAdvancedConfig>(CodableHelpers::encode(config)), config);
  ASSERT_TRUE(config.engineContext(EngineType::soniox));
  EXPECT_EQ(config.engineContext(EngineType::deepgram), std::nullopt);
  EXPECT_EQ(ASRAdvancedConfig{}.engineContext(EngineType::soniox), std::nullopt);
}

TEST(ASRAdvancedConfigTest, EmptinessIgnoresPresentButEmptySections) {
  EXPECT_TRUE(ASRAdvancedConfig{}.isEmpty());
  EXPECT_EQ(CodableHelpers::encode(ASRAdvancedConfig{}), "{}");
  EXPECT_EQ(CodableHelpers::decode<ASRAdvancedConfig>("{}"), ASRAdvancedConfig{});

  const ASRAdvancedConfig emptyDeepgram{.deepgram = DeepgramAdvancedOptions{}};
  EXPECT_TRUE(emptyDeepgram.isEmpty());
  EXPECT_EQ(CodableHelpers::encode(emptyDeepgram), R"({"deepgram":{"enable_vad_events":false}})");

  EXPECT_FALSE((ASRAdvancedConfig{.qwenASR = Qwen3ASRAdvancedOptions{.language = ""}}).isEmpty());
  EXPECT_TRUE((ASRAdvancedConfig{.qwenASR = Qwen3ASRAdvancedOptions{}}).isEmpty());
  EXPECT_FALSE((ASRAdvancedConfig{.sessionContextText = " "}).isEmpty());

  ASREngineContextProjection blank{.trustedLexicalTerms = std::vector<std::string>{}};
  ASRAdvancedConfig contexts{.engineContexts = std::map<std::string, ASREngineContextProjection>{{"soniox", blank}}};
  EXPECT_TRUE(contexts.isEmpty());
  blank.attributionEntryIds.push_back(Uuid::random());
  contexts.engineContexts = std::map<std::string, ASREngineContextProjection>{{"soniox", blank}};
  EXPECT_FALSE(contexts.isEmpty());
}

TEST(ASRAdvancedConfigTest, DecodingFailsAsAWholeOnBadNestedValues) {
  for (const char* bad : {R"({"session_context_general":[{"key":"app"}]})", R"({"deepgram":{"preset":"fast"}})",
                          R"({"engine_contexts":{"soniox":{"fuels":[]}}})", R"({"soniox":[]})",
                          R"({"engine_contexts":{"soniox":{"fuels":[{"value":"x","kind":"lexicalTerm",
                             "sources":[],"surface":"recovery","cloud_eligible":true}],"attribution_entry_ids":[]}}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(CodableHelpers::decode<ASRAdvancedConfig>(bad), SharedError);
  }
  EXPECT_EQ(CodableHelpers::decode<ASRAdvancedConfig>(R"({"deepgram":null})").deepgram, std::nullopt);
}

TEST(ASRAdvancedConfigTest, DefaultsHoldTheTenPreferences) {
  const ASRAdvancedConfig d = ASRAdvancedConfig::parlixDefaults();
  EXPECT_FALSE(d.isEmpty());
  EXPECT_FALSE(d.deepgram->enableVadEvents);
  EXPECT_EQ(d.deepgram->numerals, true);
  EXPECT_EQ(d.userPreferenceProjection(), d);
}

TEST(ASRAdvancedConfigTest, ResolvesPreferencesValueByValue) {
  const ASRAdvancedConfig defaults = ASRAdvancedConfig::parlixDefaults();
  const std::optional<ASRAdvancedConfig> nonPreferences[] = {
      std::nullopt,
      ASRAdvancedConfig{},
      ASRAdvancedConfig{.soniox = SonioxAdvancedOptions{.contextText = "ctx"},
                        .deepgram = DeepgramAdvancedOptions{.modelId = "nova-3"},
                        .elevenLabs = ElevenLabsAdvancedOptions{.keyterms = std::vector<std::string>{"k"}},
                        .sessionContextText = "s"},
  };
  for (const auto& stored : nonPreferences) EXPECT_EQ(ASRAdvancedConfig::resolvingUserPreferences(stored), defaults);

  const ASRAdvancedConfig numeralsOff{.deepgram = DeepgramAdvancedOptions{.numerals = false}};
  const auto resolved = ASRAdvancedConfig::resolvingUserPreferences(numeralsOff);
  EXPECT_EQ(resolved.deepgram,
            (DeepgramAdvancedOptions{.numerals = false, .smartFormat = true, .dictation = false, .fillerWords = false,
                                     .profanityFilter = false, .mipOptOut = true}));
  EXPECT_EQ(ASRAdvancedConfig::resolvingUserPreferences(resolved), resolved);

  // Every preference flipped, every other field set: only the ten values survive.
  const auto everything = CodableHelpers::decode<ASRAdvancedConfig>(test::readFile(PARLIX_GOLDEN_DIR "/advanced_config.json"));
  ASRAdvancedConfig flipped = everything;
  flipped.speechAnalyzer->etiquetteReplacements = true;
  flipped.appleSpeech->addsPunctuation = false;
  flipped.deepgram = DeepgramAdvancedOptions{.modelId = "m", .numerals = false, .smartFormat = false, .dictation = true,
                                             .fillerWords = true, .profanityFilter = true, .mipOptOut = false,
                                             .enableVadEvents = true};
  flipped.elevenLabs->noVerbatim = false;
  flipped.elevenLabs->filterBackgroundAudio = false;
  const ASRAdvancedConfig expected{
      .speechAnalyzer = SpeechAnalyzerAdvancedOptions{.etiquetteReplacements = true},
      .appleSpeech = AppleSpeechAdvancedOptions{.addsPunctuation = false},
      .deepgram = DeepgramAdvancedOptions{.numerals = false, .smartFormat = false, .dictation = true,
                                          .fillerWords = true, .profanityFilter = true, .mipOptOut = false},
      .elevenLabs = ElevenLabsAdvancedOptions{.noVerbatim = false, .filterBackgroundAudio = false}};
  EXPECT_EQ(ASRAdvancedConfig::resolvingUserPreferences(flipped), expected);
}

TEST(ASRAdvancedConfigTest, ProjectionKeepsOnlyPreferenceValues) {
  EXPECT_EQ((ASRAdvancedConfig{.deepgram = DeepgramAdvancedOptions{.enableVadEvents = true}}).userPreferenceProjection(),
            std::nullopt);
  EXPECT_EQ((ASRAdvancedConfig{.speechAnalyzer = SpeechAnalyzerAdvancedOptions{
                                   .contextualStrings = std::vector<std::string>{"x"}}})
                .userPreferenceProjection(),
            std::nullopt);
  EXPECT_EQ((ASRAdvancedConfig{.elevenLabs = ElevenLabsAdvancedOptions{.batch = ElevenLabsBatchAdvancedOptions{
                                                                           .diarize = true}}})
                .userPreferenceProjection(),
            std::nullopt);
  const ASRAdvancedConfig apple{.appleSpeech = AppleSpeechAdvancedOptions{
                                    .addsPunctuation = true, .taskHint = AppleSpeechTaskHint::search}};
  EXPECT_EQ(apple.userPreferenceProjection(),
            (ASRAdvancedConfig{.appleSpeech = AppleSpeechAdvancedOptions{.addsPunctuation = true}}));
}

TEST(ASREngineContextProjectionTest, FoldsFuelsOfSameKindValueAndSurface) {
  const auto p = ASREngineContextProjection::make(
      {F{" Parlix ", K::lexicalTerm, {Src::memoryPack, Src::memoryPack}, Surface::dictationRealtime, false},
       F{"Parlix", K::lexicalTerm, {Src::staticConfiguration}, Surface::dictationRealtime, true},
       F{"parlix", K::lexicalTerm, {}, Surface::dictationRealtime, false},
       F{"Parlix", K::lexicalTerm, {}, Surface::recovery, false},
       F{"Parlix", K::project, {}, Surface::dictationRealtime, false},
       F{" \n", K::contextText, {}, Surface::dictationRealtime, true}},
      {}, std::vector<std::string>{" ", ""});
  ASSERT_EQ(p.fuels.size(), 4u);
  EXPECT_EQ(p.fuels[0], (F{"Parlix", K::lexicalTerm, {Src::memoryPack, Src::staticConfiguration},
                           Surface::dictationRealtime, true}));
  EXPECT_EQ(p.fuels[1].value, "parlix");
  EXPECT_EQ(p.fuels[2].surface, Surface::recovery);
  EXPECT_EQ(p.fuels[3].kind, K::project);
  EXPECT_EQ(p.trustedLexicalTerms, std::nullopt);
}

TEST(ASREngineContextProjectionTest, CloudEnginesSeeOnlyCloudEligibleFuels) {
  ASREngineContextProjection p = ASREngineContextProjection::make(
      {F{"local", K::lexicalTerm, {Src::focusedField}, Surface::dictationRealtime, false},
       F{"shared", K::lexicalTerm, {Src::memoryPack}, Surface::dictationRealtime, true},
       F{"a", K::contextText, {}, Surface::dictationRealtime, true},
       F{"a", K::contextText, {}, Surface::dictationBatch, true}},
      {}, std::nullopt);
  for (EngineType cloud : {EngineType::soniox, EngineType::appleSpeech}) {
    EXPECT_EQ(p.lexicalTerms(cloud), std::vector<std::string>{"shared"});
  }
  EXPECT_EQ(p.lexicalTerms(EngineType::qwenASRSwiftStreaming), (std::vector<std::string>{"local", "shared"}));
  EXPECT_EQ(p.texts(K::contextText, EngineType::soniox), std::vector<std::string>{"a"});
  EXPECT_EQ(p.firstText(K::previousText, EngineType::soniox), std::nullopt);

  const Uuid id = Uuid::random();
  p.merge({F{"shared", K::lexicalTerm, {Src::windowTitle}, Surface::dictationRealtime, false}}, {id, id},
          {"shared", " shared "});
  EXPECT_EQ(p.fuels[1].sources, (std::vector<Src>{Src::memoryPack, Src::windowTitle}));
  EXPECT_EQ(p.attributionEntryIds, std::vector<Uuid>{id});
  EXPECT_EQ(p.trustedLexicalTerms, std::vector<std::string>{"shared"});
}

TEST(ASREngineContextProjectionTest, KeepsDecodedTrustedListAsWritten) {
  const auto p = CodableHelpers::decode<ASREngineContextProjection>(
      R"({"fuels":[],"attribution_entry_ids":["e621e1f8-c36c-495a-93fc-0c247a3e6e5f"],"trusted_lexical_terms":[]})");
  EXPECT_EQ(CodableHelpers::encode(p),
            R"({"attribution_entry_ids":["E621E1F8-C36C-495A-93FC-0C247A3E6E5F"],"fuels":[],"trusted_lexical_terms":[]})");
  EXPECT_EQ(CodableHelpers::encode(ASREngineContextProjection{}), R"({"attribution_entry_ids":[],"fuels":[]})");
}

TEST(ModelSetupStateTest, DisplayTextsAndFlags) {
  EXPECT_EQ(ModelSetupState::failed("disk full").displayText(), "安装失败: disk full");
  EXPECT_EQ(ModelSetupState::downloading("下载中", 0.5).displayText(), "下载中");
  EXPECT_EQ(ModelSetupState::checking().displayText(), "检查中...");
  EXPECT_TRUE(ModelSetupState::ready().isReady());
  EXPECT_TRUE(ModelSetupState::installing("x").isInProgress());
  EXPECT_FALSE(ModelSetupState::notInstalled().isInProgress());
  EXPECT_NE(ModelSetupState::downloading("p", 0.1), ModelSetupState::downloading("p", 0.2));
}

}  // namespace
}  // namespace parlix
