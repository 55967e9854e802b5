// The per-engine recognition configuration: JSON, copy-with operations, narrowing, and
// its derivation from the advanced configuration.
#include <gtest/gtest.h>

#include "GoldenFile.h"
#include "Shared/ASR/GlobalASRConfig.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using Terms = std::vector<std::string>;
using Items = std::vector<ASRContextGeneralItem>;
using F = ASRContextFuel;
using K = ASRContextFuelKind;

ASRAdvancedConfig sample() {
  return CodableHelpers::decode<ASRAdvancedConfig>(test::readFile(PARLIX_GOLDEN_DIR "/advanced_config.json"));
}

ASRAdvancedConfig withProjection(EngineType engine, std::vector<F> fuels, ASRAdvancedConfig config = {}) {
  config.engineContexts = std::map<std::string, ASREngineContextProjection>{
      {std::string(EngineTypes::rawValue(engine)), ASREngineContextProjection::make(fuels, {}, std::nullopt)}};
  return config;
}

F fuel(std::string value, K kind) {
  return F{std::move(value), kind, {ASRContextFuelSource::memoryPack}, ASRContextSurface::dictationRealtime, true};
}

TEST(GlobalASRConfigTest, DerivesGoldenConfigurationForEveryEngine) {
  const ASRAdvancedConfig advanced = sample();
  nlohmann::json all = nlohmann::json::object();
  all["(session)"] = GlobalASRConfig::from(advanced, "zh-CN", std::nullopt);
  for (EngineType engine : EngineTypes::allCases()) {
    // Narrowed as the app and the speech service hand it to the engine.
    all[std::string(EngineTypes::rawValue(engine))] =
        GlobalASRConfig::from(advanced, "zh-CN", engine).retainingEngineSpecificOptions(engine);
  }
  test::expectGolden(all, PARLIX_GOLDEN_DIR "/global_configs.json");

  // Each stored configuration reads back equal and writes the same bytes.
  const auto stored = nlohmann::json::parse(test::readFile(PARLIX_GOLDEN_DIR "/global_configs.json"));
  for (const auto& [name, value] : stored.items()) {
    SCOPED_TRACE(name);
    const auto decoded = CodableHelpers::decode<GlobalASRConfig>(value.dump());
    EXPECT_EQ(nlohmann::json(decoded), value);
  }
}

TEST(GlobalASRConfigTest, DefaultEncodesEightMembersAndReadsBack) {
  EXPECT_EQ(CodableHelpers::encode(GlobalASRConfig::defaultConfig()),
            R"({"context":{"general":[]},"enable_empty_line_cleanup":true,"enable_punctuation_correction":false,)"
            R"("enable_simplified_conversion":true,"enable_tag_filtering":true,"hotwords":[],"primary_language":"zh-CN",)"
            R"("secondary_languages":[]})");
  EXPECT_EQ(CodableHelpers::decode<GlobalASRConfig>(CodableHelpers::encode(GlobalASRConfig::defaultConfig())),
            GlobalASRConfig::defaultConfig());
}

TEST(GlobalASRConfigTest, DecodingRequiresTheEightKeysAndNormalisesContext) {
  nlohmann::json j = GlobalASRConfig::defaultConfig();
  j.erase("secondary_languages");
  EXPECT_THROW(CodableHelpers::decode<GlobalASRConfig>(j.dump()), SharedError);
  j = GlobalASRConfig::defaultConfig();
  j["enable_tag_filtering"] = "yes";
  EXPECT_THROW(CodableHelpers::decode<GlobalASRConfig>(j.dump()), SharedError);
  j = GlobalASRConfig::defaultConfig();
  j["groq_advanced"] = nullptr;
  EXPECT_EQ(CodableHelpers::decode<GlobalASRConfig>(j.dump()).groqAdvanced, std::nullopt);

  const auto empty = CodableHelpers::decode<GlobalASRConfig::ContextConfig>("{}");
  EXPECT_EQ(empty, GlobalASRConfig::ContextConfig::empty());
  EXPECT_EQ(CodableHelpers::encode(empty), R"({"general":[]})");
  nlohmann::json ten = nlohmann::json::array();
  for (int i = 0; i < 10; ++i) ten.push_back({{"key", "k" + std::to_string(i)}, {"value", "v"}});
  ten.push_back({{"key", "K0"}, {"value", "dup"}});
  const auto general = CodableHelpers::decode<GlobalASRConfig::ContextConfig>(nlohmann::json{{"general", ten}}.dump());
  EXPECT_EQ(general.general().size(), 8u);
  EXPECT_EQ(GlobalASRConfig::ContextConfig({}, " ", std::nullopt).customText(), " ");
}

TEST(GlobalASRConfigTest, CopiesAndNarrowsToTheEnginesOptions) {
  GlobalASRConfig all = GlobalASRConfig::from(sample(), "zh-CN", std::nullopt);
  all.speechAnalyzerAdvanced = SpeechAnalyzerAdvancedOptions{};
  all.sonioxAdvanced = SonioxAdvancedOptions{};
  all.appleSpeechAdvanced = AppleSpeechAdvancedOptions{};
  all.elevenLabsAdvanced = ElevenLabsAdvancedOptions{};
  all.groqAdvanced = GroqASRAdvancedOptions{};
  const GlobalASRConfig bare{.hotwords = all.hotwords, .context = all.context,
                             .primaryLanguage = all.primaryLanguage};
  EXPECT_EQ(all.retainingEngineSpecificOptions(EngineType::nemotronASRSwiftStreaming), bare);
  const GlobalASRConfig cloud = all.retainingEngineSpecificOptions(EngineType::parlixCloud);
  EXPECT_TRUE(cloud.sonioxAdvanced && !cloud.qwenASR && !cloud.deepgramAdvanced && !cloud.groqAdvanced);
  GlobalASRConfig noApple = all;
  noApple.appleSpeechAdvanced.reset();
  const GlobalASRConfig apple = noApple.retainingEngineSpecificOptions(EngineType::appleSpeech);
  EXPECT_EQ(apple, bare);

  const GlobalASRConfig english = GlobalASRConfig::withLanguage("en-US");
  EXPECT_EQ(english.withPrimaryLanguage("zh-CN"), GlobalASRConfig::defaultConfig());
  const GlobalASRConfig both = all.withSecondaryLanguages({"zh-CN", "en-US"}).withPrimaryLanguage("zh-CN");
  EXPECT_EQ(both.allLanguages(), (Terms{"zh-CN", "zh-CN", "en-US"}));
  EXPECT_EQ(both.deepgramAdvanced, all.deepgramAdvanced);
  EXPECT_FALSE(GlobalASRConfig::defaultConfig().hasHotwords());
  EXPECT_EQ((GlobalASRConfig{.hotwords = {{"a"}, {"a"}}}).hotwordTexts(), (Terms{"a", "a"}));
}

TEST(GlobalASRConfigTest, WithoutAdvancedConfigEveryEngineGetsTheMinimalConfig) {
  EXPECT_EQ(GlobalASRConfig::from(std::nullopt, "en-US", std::nullopt), GlobalASRConfig::withLanguage("en-US"));
  for (EngineType engine : EngineTypes::allCases()) {
    EXPECT_EQ(GlobalASRConfig::from(std::nullopt, "en-US", engine), GlobalASRConfig::withLanguage("en-US"));
  }
}

TEST(GlobalASRConfigTest, QwenLanguageAndSessionTextRules) {
  const auto qwen = GlobalASRConfig::from(ASRAdvancedConfig{.qwenASR = Qwen3ASRAdvancedOptions{.language = " ja "}},
                                          "zh-CN", EngineType::qwenASRSwiftStreaming);
  EXPECT_EQ(qwen.primaryLanguage, "ja");
  EXPECT_EQ(qwen.qwenASR->language, " ja ");
  EXPECT_EQ(GlobalASRConfig::from(ASRAdvancedConfig{.qwenASR = Qwen3ASRAdvancedOptions{.language = "  "}}, "zh-CN",
                                  EngineType::qwenASRSwiftStreaming)
                .primaryLanguage,
            "zh-CN");

  const auto sonioxOnly = GlobalASRConfig::from(
      ASRAdvancedConfig{.soniox = SonioxAdvancedOptions{.contextText = "A", .maxEndpointDelayMs = 900}}, "zh-CN",
      EngineType::soniox);
  EXPECT_EQ(sonioxOnly.context.customText(), std::nullopt);
  EXPECT_EQ(sonioxOnly.sonioxAdvanced, (SonioxAdvancedOptions{.contextGeneral = Items{}, .contextTerms = Terms{},
                                                              .maxEndpointDelayMs = 900}));

  const struct {
    const char* name;
    std::optional<std::string> sonioxText, sessionText, expected;
  } kCases[] = {
      {"both", "A", " B ", "A\nB"},
      {"empty soniox text", "", " B ", "B"},
      {"no session text", "A ", std::nullopt, "A "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ASRAdvancedConfig a{.soniox = SonioxAdvancedOptions{.contextText = c.sonioxText},
                              .sessionContextText = c.sessionText};
    EXPECT_EQ(GlobalASRConfig::from(a, "zh-CN", std::nullopt).context.customText(), c.expected);
  }
}

TEST(GlobalASRConfigTest, HotwordsKeepFirstSpellingWhileAppleStringsAreTrimmed) {
  const auto apple = GlobalASRConfig::from(
      withProjection(EngineType::appleSpeech, {}, ASRAdvancedConfig{.sessionContextTerms = Terms{" word", "word", ""}}),
      "zh-CN", std::nullopt);
  EXPECT_EQ(apple.hotwordTexts(), Terms{" word"});

  ASRAdvancedConfig a{.appleSpeech = AppleSpeechAdvancedOptions{.contextualStrings = Terms{" word"}}};
  const auto strings = GlobalASRConfig::from(a, "zh-CN", EngineType::appleSpeech);
  EXPECT_EQ(strings.appleSpeechAdvanced->contextualStrings, Terms{"word"});

  for (int count : {150, 100}) {
    std::vector<F> fuels;
    for (int i = 0; i < count; ++i) fuels.push_back(fuel("term" + std::to_string(i), K::lexicalTerm));
    const auto many = GlobalASRConfig::from(withProjection(EngineType::appleSpeech, fuels), "zh-CN",
                                            EngineType::appleSpeech);
    EXPECT_EQ(many.hotwords.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(many.appleSpeechAdvanced->contextualStrings->size(), 100u);
    EXPECT_EQ(many.appleSpeechAdvanced->contextualStrings->back(), "term99");
  }
}

TEST(GlobalASRConfigTest, GeneralItemsAndPreviousTextFromProjection) {
  const auto twoProjects = GlobalASRConfig::from(
      withProjection(EngineType::groq, {fuel("Alpha", K::project), fuel("Beta", K::project)}), "zh-CN",
      EngineType::groq);
  EXPECT_EQ(twoProjects.context.general(), (Items{{"project", "Alpha"}}));
  EXPECT_EQ(twoProjects.groqAdvanced->prompt, "项目：Alpha。");

  const auto blankPrevious = GlobalASRConfig::from(
      withProjection(EngineType::soniox, {fuel("  ", K::previousText)}), "zh-CN", EngineType::soniox);
  EXPECT_EQ(blankPrevious.context.previousText(), std::nullopt);  // blank fuels never enter a projection
  ASRAdvancedConfig kept = withProjection(EngineType::soniox, {});
  kept.engineContexts->at("soniox").fuels.push_back(fuel("  ", K::previousText));
  EXPECT_EQ(GlobalASRConfig::from(kept, "zh-CN", EngineType::soniox).context.previousText(), "  ");

  ASRAdvancedConfig eleven{.elevenLabs = ElevenLabsAdvancedOptions{.previousText = " Said before. "},
                           .sessionPreviousText = "  "};
  EXPECT_EQ(GlobalASRConfig::from(eleven, "zh-CN", EngineType::elevenLabs).context.previousText(), std::nullopt);
  eleven.sessionPreviousText.reset();
  EXPECT_EQ(GlobalASRConfig::from(eleven, "zh-CN", EngineType::elevenLabs).context.previousText(), "Said before.");
}

TEST(GlobalASRConfigTest, OpenRouterDropsPromptAndGroqBuildsOne) {
  const auto promptOnly = GlobalASRConfig::from(
      ASRAdvancedConfig{.openRouter = OpenRouterASRAdvancedOptions{.groqPrompt = "p"}}, "zh-CN", EngineType::openRouter);
  EXPECT_EQ(promptOnly.openRouterAdvanced, std::nullopt);
  const auto withTemperature = GlobalASRConfig::from(
      ASRAdvancedConfig{.openRouter = OpenRouterASRAdvancedOptions{.groqPrompt = "p", .temperature = 0.2}}, "zh-CN",
      EngineType::openRouter);
  EXPECT_EQ(withTemperature.openRouterAdvanced, (OpenRouterASRAdvancedOptions{.temperature = 0.2}));

  std::vector<F> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(fuel("t" + std::to_string(i), K::lexicalTerm));
  const auto groq = GlobalASRConfig::from(withProjection(EngineType::groq, twelve), "zh-CN", EngineType::groq);
  EXPECT_EQ(groq.groqAdvanced->prompt, "术语：t0、t1、t2、t3、t4、t5、t6、t7、t8、t9");
  EXPECT_EQ(GlobalASRConfig::from(ASRAdvancedConfig{}, "zh-CN", EngineType::groq).groqAdvanced, std::nullopt);
}

TEST(GlobalASRConfigTest, WhisperPromptIsCutToItsLimits) {
  const std::string existing(200, 'a');
  EXPECT_EQ(GlobalASRConfig::whisperPrompt(existing, {}, {}), std::string(150, 'a'));
  EXPECT_EQ(GlobalASRConfig::whisperPrompt(" ", {}, {" "}), std::nullopt);
  EXPECT_EQ(GlobalASRConfig::whisperPrompt("Use British spelling.", {{"application", "Mail"}}, {"Parlix"}),
            "Use British spelling.\n当前应用：Mail。\n术语：Parlix");
}

TEST(GlobalASRConfigTest, SessionViewDropsAnalyzerOptionsButPassesTheRest) {
  const ASRAdvancedConfig a = sample();
  const auto session = GlobalASRConfig::from(a, "zh-CN", std::nullopt);
  EXPECT_EQ(session.speechAnalyzerAdvanced, std::nullopt);
  EXPECT_EQ(session.qwenASR, a.qwenASR);
  EXPECT_EQ(session.deepgramAdvanced, a.deepgram);
  EXPECT_EQ(session.sonioxAdvanced, a.soniox);
  EXPECT_EQ(session.groqAdvanced, a.groq);
  EXPECT_EQ(GlobalASRConfig::from(a, "zh-CN", EngineType::speechAnalyzer).speechAnalyzerAdvanced, a.speechAnalyzer);
}

}  // namespace
}  // namespace parlix
