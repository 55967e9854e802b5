// Deepgram: model selection over language lists, presets and the options' resolution rules.
#include <gtest/gtest.h>

#include "GoldenFile.h"
#include "Shared/ASR/DeepgramAdvancedOptions.h"
#include "Shared/ASR/DeepgramModelSelector.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using Langs = std::vector<std::string>;
using S = DeepgramModelSelector;

TEST(DeepgramModelSelectorTest, NormalisesLanguageCodes) {
  EXPECT_EQ(S::normalizedLanguages({" en_us ", "EN-US", ""}), Langs{"en-US"});
  EXPECT_EQ(S::canonicalLanguageCode("ZH-hans-cn"), "zh-Hans-CN");
  EXPECT_EQ(S::canonicalLanguageCode("es-419"), "es-419");
  EXPECT_EQ(S::normalizedRequestLanguage(std::nullopt), "zh-CN");
  EXPECT_EQ(S::normalizedRequestLanguage(""), "zh-CN");
  EXPECT_EQ(S::normalizedRequestLanguage("pt_br"), "pt-BR");
}

TEST(DeepgramModelSelectorTest, PlansRequestsFromLanguageLists) {
  const auto none = S::requestPlan({}, false);
  EXPECT_EQ(none, (S::RequestPlan{false, {"zh-CN"}, {"zh-CN"}, {}, "zh-CN", {"zh"}, false, {"zh-CN"}}));
  EXPECT_FALSE(none.requiresLegacyModelFallback());
  EXPECT_EQ(none.batchLanguage(), "zh-CN");

  const auto mixed = S::requestPlan({"zh-CN", "en-US"}, false);
  EXPECT_EQ(mixed.supportedRequestedLanguages, (Langs{"zh-CN", "en-US"}));
  EXPECT_EQ(mixed.detectionCandidates, (Langs{"zh", "en"}));
  EXPECT_TRUE(mixed.usesLanguageDetection);
  EXPECT_EQ(mixed.requestLanguage, "zh-CN");
  EXPECT_EQ(mixed.modelSelectionLanguages, (Langs{"zh", "en"}));
  EXPECT_EQ(S::modelSelectionLanguageHint(mixed), "multi");
  EXPECT_EQ(mixed.batchLanguage(), std::nullopt);

  const auto cantonese = S::requestPlan({"yue"}, false);
  EXPECT_TRUE(cantonese.supportedRequestedLanguages.empty());
  EXPECT_EQ(cantonese.unsupportedRequestedLanguages, Langs{"yue"});
  EXPECT_EQ(cantonese.requestLanguage, "yue");
  EXPECT_TRUE(cantonese.requiresLegacyModelFallback());
  const auto forced = S::requestPlan({"yue"}, true);
  EXPECT_EQ(forced.requestLanguage, "multi");
  EXPECT_EQ(forced.modelSelectionLanguages, Langs{"multi"});
  EXPECT_FALSE(forced.requiresLegacyModelFallback());

  const auto regional = S::requestPlan({"en-ZA"}, false);
  EXPECT_EQ(regional.supportedRequestedLanguages, Langs{"en"});
  EXPECT_EQ(regional.requestLanguage, "en");
}

TEST(DeepgramModelSelectorTest, ChoosesModels) {
  const struct {
    Langs languages;
    const char* model;
  } kAuto[] = {{{"en"}, "flux-general-multi"}, {{"en-US", "es"}, "flux-general-multi"}, {{"zh-CN"}, "nova-3"},
               {{"en", "zh"}, "nova-3"},       {{"multi"}, "nova-3"},                  {{}, "nova-3"},
               {{"yue"}, "nova-2"}};
  for (const auto& c : kAuto) EXPECT_EQ(S::autoSelectedModel(c.languages), c.model);

  const struct {
    const char* name;
    std::optional<std::string> model;
    Langs languages;
    bool forceMulti;
    const char* expected;
  } kExplicit[] = {
      {"flux en for English", " Flux-General-EN ", {"en-US"}, false, "flux-general-en"},
      {"flux en for two languages", "flux-general-en", {"en", "fr"}, false, "flux-general-multi"},
      {"flux for Chinese falls to nova", "flux-general-en", {"zh-CN"}, false, "nova-3"},
      {"nova-3 variant without support", "nova-3-medical", {"yue"}, false, "nova-2"},
      {"nova-3 variant with support", "nova-3-medical", {"en"}, false, "nova-3-medical"},
      {"other model kept", "nova-2-general", {"yue"}, false, "nova-2-general"},
      {"none, multilingual", std::nullopt, {"en"}, true, "nova-3"},
  };
  for (const auto& c : kExplicit) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(S::selectModel(c.model, c.languages, c.forceMulti), c.expected);
  }
  EXPECT_EQ(S::selectNovaModel("flux-general-en", Langs{"en"}, false), "nova-3");
  EXPECT_EQ(S::fluxLanguageHints({"en-US", "en-GB", "ja", "zh"}), (Langs{"en", "ja"}));
  EXPECT_TRUE(S::fluxLanguageHints({"zh-CN"}).empty());
  EXPECT_TRUE(S::isFluxModel(" FLUX "));
  EXPECT_TRUE(S::isFluxModel("flux-general-multi"));
  EXPECT_FALSE(S::isFluxModel("fluxgeneral"));
}

TEST(DeepgramPresetTest, PresetsMatchGoldenTable) {
  nlohmann::json table = nlohmann::json::object();
  for (DeepgramPreset p : DeepgramPresets::allCases()) {
    table[std::string(DeepgramPresets::rawValue(p))] = {
        {"display_name", DeepgramPresets::displayName(p)}, {"description", DeepgramPresets::description(p)},
        {"endpointing", DeepgramPresets::endpointing(p)},  {"no_delay", DeepgramPresets::noDelay(p)},
        {"smart_format", DeepgramPresets::smartFormat(p)}, {"numerals", DeepgramPresets::numerals(p)},
        {"utterance_end_ms", DeepgramPresets::utteranceEndMs(p)}, {"utt_split", DeepgramPresets::uttSplit(p)}};
  }
  test::expectGolden(table, PARLIX_GOLDEN_DIR "/deepgram_presets.json");

  // A record that names each preset reads back and writes the same bytes.
  const std::string records = test::readFile(PARLIX_GOLDEN_DIR "/deepgram_options.json");
  const auto decoded = CodableHelpers::decode<std::vector<DeepgramAdvancedOptions>>(records);
  EXPECT_EQ(test::goldenText(nlohmann::json(decoded)), records);
}

TEST(DeepgramPresetTest, AutoPresetFollowsLanguage) {
  EXPECT_EQ(DeepgramPresets::resolve("en-GB"), DeepgramPreset::ultraFast);
  EXPECT_EQ(DeepgramPresets::resolve("EN"), DeepgramPreset::ultraFast);
  for (std::optional<std::string> other : {std::optional<std::string>("zh-CN"), std::optional<std::string>(""),
                                           std::optional<std::string>()}) {
    EXPECT_EQ(DeepgramPresets::resolve(other), DeepgramPreset::balanced);
  }
}

TEST(DeepgramAdvancedOptionsTest, ResolvesValuesByOwnFieldThenPresetThenFallback) {
  const struct {
    const char* name;
    std::optional<DeepgramPreset> preset;
    std::optional<std::string> language;
    int64_t endpointing;
    bool noDelay, smartFormat, numerals;
    int64_t utteranceEndMs;
    double uttSplit;
  } kCases[] = {
      {"no preset", std::nullopt, "en", 1000, false, true, false, 1200, 1.2},
      {"auto, English", DeepgramPreset::autoPreset, "en-US", 300, true, false, true, 1000, 0.5},
      {"auto, Chinese", DeepgramPreset::autoPreset, "zh-CN", 1000, false, true, true, 1200, 1.2},
      {"noisy", DeepgramPreset::noisy, "en", 500, false, true, false, 1500, 1.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const DeepgramAdvancedOptions o{.preset = c.preset};
    EXPECT_EQ(o.resolveEndpointing(c.language), c.endpointing);
    EXPECT_EQ(o.resolveNoDelay(c.language), c.noDelay);
    EXPECT_EQ(o.resolveSmartFormat(c.language), c.smartFormat);
    EXPECT_EQ(o.resolveNumerals(c.language), c.numerals);
    EXPECT_EQ(o.resolveUtteranceEndMs(c.language), c.utteranceEndMs);
    EXPECT_EQ(o.resolveUttSplit(c.language), c.uttSplit);
  }
  const DeepgramAdvancedOptions own{.preset = DeepgramPreset::ultraFast, .endpointing = 0, .uttSplit = 3.5};
  EXPECT_EQ(own.resolveEndpointing("en"), 0);
  EXPECT_EQ(own.resolveUttSplit("en"), 3.5);
}

TEST(DeepgramAdvancedOptionsTest, KeywordsLanguageAndModel) {
  EXPECT_EQ((DeepgramAdvancedOptions{.keywords = ""}).resolveKeywords(), std::nullopt);
  EXPECT_EQ((DeepgramAdvancedOptions{.keywords = " "}).resolveKeywords(), " ");
  EXPECT_EQ((DeepgramAdvancedOptions{.modelId = "  "}).resolveModel("yue", {}), "nova-2");
  EXPECT_EQ((DeepgramAdvancedOptions{.modelId = " nova-3-medical "}).resolveModel("en", {}), "nova-3-medical");
  const DeepgramAdvancedOptions multi{.languageMode = DeepgramLanguageMode::forceMulti};
  EXPECT_EQ(multi.resolveLanguage("zh-CN", {"en"}), "multi");
  EXPECT_EQ(multi.resolveModel("en", {}), "nova-3");
  EXPECT_EQ(DeepgramAdvancedOptions{}.resolveLanguage("zh_cn", {"en"}), "zh-CN");
}

TEST(DeepgramAdvancedOptionsTest, VadEventsDefaultFalseAndAlwaysWritten) {
  const auto o = CodableHelpers::decode<DeepgramAdvancedOptions>("{}");
  EXPECT_FALSE(o.enableVadEvents);
  EXPECT_TRUE(o.isEmpty());
  EXPECT_EQ(CodableHelpers::encode(o), R"({"enable_vad_events":false})");
  EXPECT_FALSE((DeepgramAdvancedOptions{.modelId = ""}).isEmpty());
  EXPECT_FALSE((DeepgramAdvancedOptions{.enableVadEvents = true}).isEmpty());
  for (const char* bad : {R"({"preset":"fast"})", R"({"preset":"Balanced"})", R"({"language_mode":"multi"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(CodableHelpers::decode<DeepgramAdvancedOptions>(bad), SharedError);
  }
}

}  // namespace
}  // namespace parlix
