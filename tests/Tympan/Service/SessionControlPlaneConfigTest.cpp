// Building a stream's configuration from the raw call arguments, and the Soniox model
// lookup of the process-wide store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Tympan/Service/SessionControlPlaneConfigStore.h"
#include "tests/Tympan/Service/ServiceTestSupport.h"

namespace parlix {
namespace {

using E = EngineType;
using ::testing::ElementsAre;
using Strings = std::optional<std::vector<std::string>>;

SessionControlPlaneConfig make(Strings selected, std::optional<std::string> language = std::nullopt,
                               std::optional<std::string> configs = std::nullopt,
                               std::optional<std::string> advanced = std::nullopt) {
  return SessionControlPlaneConfig::make(selected, std::nullopt, language, configs, advanced);
}

TEST(SessionControlPlaneConfigTest, SelectedEnginesKeepKnownIdentifiersInOrder) {
  EXPECT_THAT(*make(Strings{{"soniox", "nope", "deepgram"}}).requestedEngines, ElementsAre(E::soniox, E::deepgram));
  const auto unknownOnly = make(Strings{{"nope"}});
  ASSERT_TRUE(unknownOnly.requestedEngines);  // an empty list, not none
  EXPECT_TRUE(unknownOnly.requestedEngines->empty());
  EXPECT_FALSE(make(std::nullopt).requestedEngines);
  EXPECT_EQ(SessionControlPlaneConfig::make(std::nullopt, "all", std::nullopt, std::nullopt, std::nullopt).strategyOverride,
            AggregationStrategy::all);
  EXPECT_FALSE(SessionControlPlaneConfig::make(std::nullopt, "fastest", std::nullopt, std::nullopt, std::nullopt)
                   .strategyOverride);
}

TEST(SessionControlPlaneConfigTest, LanguageComesFromTheCallElseFromAgreeingEngineSettings) {
  const std::string sameCodes = R"({"deepgram":{"apiKey":"","language":"en-US"},"soniox":{"apiKey":"","language":" en-US "}})";
  const std::string twoCodes = R"({"deepgram":{"apiKey":"","language":"en-US"},"soniox":{"apiKey":"","language":"ja"}})";
  const struct { const char* name; std::optional<std::string> language; std::string configs; std::string primary; } kCases[] = {
      {"call wins, trimmed", " fr-FR ", sameCodes, "fr-FR"},
      {"blank call, agreeing settings", "   ", sameCodes, "en-US"},
      {"settings disagree", std::nullopt, twoCodes, GlobalASRConfig::defaultConfig().primaryLanguage},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make(std::nullopt, c.language, c.configs).globalConfig.primaryLanguage, c.primary);
  }
}

TEST(SessionControlPlaneConfigTest, DeepgramModelOfTheEngineSettingsBecomesTheOptionsModel) {
  const auto config = make(std::nullopt, std::nullopt, R"({"deepgram":{"apiKey":"k","modelId":"  nova-3  "},"groqx":{"apiKey":""}})");
  ASSERT_TRUE(config.advancedConfig && config.advancedConfig->deepgram);
  EXPECT_EQ(config.advancedConfig->deepgram->modelId, "nova-3");
  EXPECT_EQ(config.engineConfigs.size(), 1u);  // the unknown engine is dropped
}

TEST(SessionControlPlaneConfigTest, UndecodableBytesAreLeftOutWithAWarning) {
  test::LogCapture::install();
  const auto config = make(Strings{{"deepgram"}}, std::nullopt, "{not json", R"({"deepgram": 5})");
  EXPECT_FALSE(config.advancedConfig);
  EXPECT_TRUE(config.engineConfigs.empty());
  EXPECT_THAT(*config.requestedEngines, ElementsAre(E::deepgram));
  EXPECT_EQ(test::LogCapture::count("Failed to decode ASR advanced config; using defaults"), 1u);
  EXPECT_EQ(test::LogCapture::count("Failed to decode engine stream config; using defaults"), 1u);
}

TEST(SessionControlPlaneConfigStoreTest, TheFirstConfigurationIsKeptAndGivesTheSonioxModel) {
  SessionControlPlaneConfig first;
  first.engineConfigs[E::soniox] = EngineStreamConfig{.apiKey = "", .modelId = " stt-rt-v3 "};
  SessionControlPlaneConfig blank;
  blank.engineConfigs[E::soniox] = EngineStreamConfig{.apiKey = "", .modelId = "  "};
  SessionControlPlaneConfigStore::install(first, "store-a");
  SessionControlPlaneConfigStore::install(blank, "store-a");
  EXPECT_EQ(SessionControlPlaneConfigStore::configuredSonioxModel("store-a"), "stt-rt-v3");
  SessionControlPlaneConfigStore::install(blank, "store-b");
  EXPECT_EQ(SessionControlPlaneConfigStore::configuredSonioxModel("store-b"), std::nullopt);
  SessionControlPlaneConfigStore::remove("store-a");
  EXPECT_EQ(SessionControlPlaneConfigStore::configuredSonioxModel("store-a"), std::nullopt);
}

}  // namespace
}  // namespace parlix
