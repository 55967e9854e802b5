// The settings document: defaults, legacy keys, lenient and strict reading, what is written.
#include "Parlix/Settings/UserPreferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Settings/CustomPrompt.h"
#include "Parlix/Settings/ParlixCloudAccountState.h"
#include "Shared/System/SystemCapabilities.h"

namespace parlix {
namespace {

using json = nlohmann::json;

UserPreferences decodeJson(const json& j) { return UserPreferences::decode(j.dump()); }

bool decodeFails(const json& j) {
  try {
    decodeJson(j);
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

class UserPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform recogniser counts as installed, so appleSpeech is offered and runnable.
    SystemCapabilities::setRecognizerProbe([] { return true; });
  }
};

TEST_F(UserPreferencesTest, EmptyObjectDecodesToDefaults) {
  const auto p = decodeJson(json::object());
  EXPECT_EQ(p, UserPreferences::defaults());
  EXPECT_EQ(p.aiEnhancement.promptText, CustomPrompt::defaultPrompt().promptText);
  EXPECT_EQ(p.asr.selectedEngines, std::set<ASREngine>{ASREngine::appleSpeech});
  EXPECT_EQ(p.ui.menuBarQuickEntry, MenuBarQuickEntryDestination::historyDaily);
  EXPECT_FALSE(p.meeting || p.inputCompletion || p.memory);
}

TEST_F(UserPreferencesTest, SpeechSectionReadsLegacyAndUnknownEngineNames) {
  const auto current = decodeJson({{"asr", {{"selected_engines", {"qwenASRSwiftSimulated", "whisperLocal"}}}}});
  EXPECT_EQ(current.asr.selectedEngines, std::set<ASREngine>{ASREngine::qwenASRSwiftStreaming});
  EXPECT_EQ(current.asr.languages, std::vector<std::string>{"zh-CN"});
  EXPECT_EQ(current.asr.stopTimeoutSeconds, 3);
  EXPECT_FALSE(current.asr.failoverEnabled);

  const auto legacy = decodeJson({{"asr", {{"engine", "deepgram"}, {"language", "en"}}}});
  EXPECT_EQ(legacy.asr.selectedEngines, std::set<ASREngine>{ASREngine::deepgram});
  EXPECT_EQ(legacy.asr.languages, std::vector<std::string>{"en"});
  const json written = json::parse(legacy.encoded())["asr"];
  EXPECT_EQ(written["selected_engines"], json({"deepgram"}));
  EXPECT_EQ(written["languages"], json({"en"}));
  EXPECT_EQ(written["language"], "en");
  EXPECT_FALSE(written.contains("engine"));

  // A present empty language list stays empty, and "language" is then written empty.
  const auto noLanguages = decodeJson({{"asr", {{"languages", json::array()}, {"language", "fr"}}}});
  EXPECT_TRUE(noLanguages.asr.languages.empty());
  EXPECT_EQ(json::parse(noLanguages.encoded())["asr"]["language"], "");
}

TEST_F(UserPreferencesTest, ClampsAndNormalisesNumbersOnRead) {
  const struct {
    const char* name;
    json section;
    double stopTimeout;
    int skipThreshold;
  } kCases[] = {
      {"stop time-out not an option", {{"asr", {{"stop_timeout_seconds", 7}}}}, 3, 8},
      {"no limit", {{"asr", {{"stop_timeout_seconds", 0}}}}, 0, 8},
      {"negative threshold", {{"ai_enhancement", {{"short_text_skip_threshold", -5}}}}, 3, 0},
      {"large threshold", {{"ai_enhancement", {{"short_text_skip_threshold", 99}}}}, 3, 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto p = decodeJson(c.section);
    EXPECT_EQ(p.asr.stopTimeoutSeconds, c.stopTimeout);
    EXPECT_EQ(p.aiEnhancement.shortTextSkipThreshold(), c.skipThreshold);
  }
  EXPECT_EQ(decodeJson({{"asr", {{"stop_timeout_seconds", 0}}}}).processingTimeoutMs(), 600000);
  EXPECT_EQ(decodeJson({{"asr", {{"stop_timeout_seconds", 5}}}}).processingTimeoutMs(), 5000);
}

TEST_F(UserPreferencesTest, LegacyModelIdBecomesThePrimaryEnginesModel) {
  const auto p = decodeJson({{"asr", {{"selected_engines", {"groq"}}, {"model_id", "whisper-large-v3"}}}});
  ASSERT_TRUE(p.asr.engineModelIds);
  EXPECT_EQ(*p.asr.engineModelIds, (std::map<std::string, std::string>{{"groq", "whisper-large-v3"}}));
}

TEST_F(UserPreferencesTest, MalformedSectionsFailTheWholeDocument) {
  const struct {
    const char* name;
    json document;
  } kCases[] = {
      {"quick entry not a raw value", {{"ui", {{"menu_bar_quick_entry", "history"}}}}},
      {"audio without its required keys", {{"audio", {{"quality", "standard"}}}}},
      {"privacy strategy unknown",
       {{"privacy", {{"audio_save_strategy", "sometimes"}, {"history_retention_days", 30},
                     {"auto_clean_failed_sessions", true}, {"auto_clean_threshold_days", 7}}}}},
      {"wrong type in speech section", {{"asr", {{"model_id", 5}}}}},
      {"unknown provider in a configuration",
       {{"ai_enhancement", {{"model_configs", {{"x|y", {{"provider", "acme"}, {"selected_model", "y"}, {"is_verified", true}}}}}}}}},
      {"verification code unknown",
       {{"asr", {{"verification_statuses", {{"groq", {{"isVerified", false}, {"failureCode", "gone"}}}}}}}}},
      {"section not an object", {{"ui", 3}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(decodeFails(c.document));
  }
  // The empty interface record is fine, and audio quality reads as standard from anything.
  EXPECT_FALSE(decodeFails({{"ui", json::object()}}));
  EXPECT_FALSE(decodeFails({{"audio", {{"quality", 44}, {"vad_sensitivity", 0.2}, {"enable_buffering", false}}}}));
}

TEST_F(UserPreferencesTest, WritesVerificationStatusesOnlyWhenPresentAndDatesSince2001) {
  UserPreferences p;
  EXPECT_FALSE(json::parse(p.encoded())["asr"].contains("verification_statuses"));
  const Date date = Date(std::chrono::seconds(978307200 + 100));  // 100 s after 2001-01-01
  p.asr.verificationStatuses["groq"] = {true, date, "ok", std::nullopt};
  const json written = json::parse(p.encoded());
  EXPECT_EQ(written["asr"]["verification_statuses"]["groq"]["lastVerifiedAt"], 100.0);
  EXPECT_EQ(UserPreferences::decode(p.encoded()), p);
}

TEST_F(UserPreferencesTest, RoundTripsEveryOptionalSection) {
  UserPreferences p = UserPreferences::defaults();
  p.meeting = MeetingPreferences::defaults();
  p.meeting->enabled = true;
  p.inputCompletion = InputCompletionPreferences::defaults();
  p.inputCompletion->acceptShortcut.reset();
  p.memory = MemoryPreferences::defaults();
  p.memory->privacy.l3ClipboardOptIn = true;
  p.aiEnhancement.selectedModelIds = {{AIProvider::openAI, "gpt-5.5"}};
  p.aiEnhancement.modelConfigs["openAI|gpt-5.5"] = AIProviderConfig::make(AIProvider::openAI, "gpt-5.5", true);
  p.aiEnhancement.providerAccounts["openAI"] = {AIProvider::openAI, "com.tovan.parlix.ai.openAI", {}, {}};
  p.ui.notificationTypes = {NotificationType::error};
  EXPECT_EQ(UserPreferences::decode(p.encoded()), p);
}

TEST_F(UserPreferencesTest, BuiltInPromptsFollowTheInterfaceLanguageOnRead) {
  const auto stored = decodeJson({{"ai_enhancement", {{"prompt_text", "我的提示词"}}},
                                  {"meeting", {{"ai", {{"prompt_text", MeetingAIPreferences::sourcePromptText()},
                                                       {"prompt_version", 4}}}}}});
  EXPECT_EQ(stored.aiEnhancement.promptText, "我的提示词");
  ASSERT_TRUE(stored.meeting);
  EXPECT_EQ(stored.meeting->ai.promptVersion, 1);
}

TEST_F(UserPreferencesTest, FirstInstallSwitchesRewritingByPlatformModel) {
  const auto with = UserPreferences::firstInstall(true);
  EXPECT_TRUE(with.aiEnhancement.userEnabled);
  EXPECT_TRUE(with.aiEnhancement.useAppleFoundationModel);
  const auto without = UserPreferences::firstInstall(false);
  EXPECT_FALSE(without.aiEnhancement.userEnabled);
  EXPECT_FALSE(without.aiEnhancement.useAppleFoundationModel);
}

TEST_F(UserPreferencesTest, QuickEntryAvailabilityFollowsTheSwitches) {
  using D = MenuBarQuickEntryDestination;
  UserPreferences p;
  EXPECT_FALSE(p.isMenuBarQuickEntryAvailable(D::inputCompletion));
  EXPECT_TRUE(p.isMenuBarQuickEntryAvailable(D::memoryWorkspace));  // memory default is on
  EXPECT_FALSE(p.isMenuBarQuickEntryAvailable(D::historyMeeting));
  EXPECT_TRUE(p.isMenuBarQuickEntryAvailable(D::general));
  p.meeting = MeetingPreferences{};
  p.meeting->enabled = true;
  EXPECT_TRUE(p.isMenuBarQuickEntryAvailable(D::historyMeeting));
  p.ui.developerModeEnabled = true;
  p.inputCompletion = InputCompletionPreferences{};
  EXPECT_FALSE(p.isMenuBarQuickEntryAvailable(D::historyInputCompletion));
  p.inputCompletion->enabled = true;
  EXPECT_TRUE(p.isMenuBarQuickEntryAvailable(D::historyInputCompletion));
  p.memory = MemoryPreferences{};
  p.memory->enabled = false;
  EXPECT_FALSE(p.isMenuBarQuickEntryAvailable(D::memoryWorkspace));
}

TEST_F(UserPreferencesTest, OrderedSelectedConfigsKeepVerifiedOnesInProviderOrder) {
  AIEnhancementPreferences ai;
  ai.selectedModelIds = {{AIProvider::groq, "b"}, {AIProvider::openAI, "a"}, {AIProvider::anthropic, "c"},
                         {AIProvider::xAI, "missing"}};
  ai.modelConfigs["groq|b"] = AIProviderConfig::make(AIProvider::groq, "b", true);
  ai.modelConfigs["openAI|a"] = AIProviderConfig::make(AIProvider::openAI, "a", true);
  ai.modelConfigs["anthropic|c"] = AIProviderConfig::make(AIProvider::anthropic, "c", false);
  const auto configs = ai.orderedSelectedConfigs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].provider, AIProvider::openAI);
  EXPECT_EQ(configs[1].provider, AIProvider::groq);
  EXPECT_TRUE(ai.hasSelectedConfig());
}

TEST_F(UserPreferencesTest, SessionSwapsTheOwnCloudForALocalEngineWithoutCredential) {
  ParlixCloudAccountState::setDistributionChannel("beta");
  ASRPreferences asr = ASRPreferences::make({ASREngine::parlixCloud}, {"zh-CN"});
  ParlixCloudAccountState::setHasDeviceCredential(true);
  EXPECT_EQ(asr.enginesForSession(), std::vector<ASREngine>{ASREngine::parlixCloud});
  ParlixCloudAccountState::setCreditExhausted(true);
  EXPECT_EQ(asr.enginesForSession(), std::vector<ASREngine>{ASREngine::appleSpeech});
  ParlixCloudAccountState::setDistributionChannel(std::nullopt);
}

TEST_F(UserPreferencesTest, PrimaryLanguageWriteTrimsAndKeepsTheRest) {
  ASRPreferences asr;
  asr.languages = {"zh-CN", "en"};
  asr.setLanguage("  ja \n");
  EXPECT_EQ(asr.languages, (std::vector<std::string>{"ja", "en"}));
  asr.setLanguage(" ");
  EXPECT_TRUE(asr.languages.empty());
  asr.setLanguage("fr");
  EXPECT_EQ(asr.languages, std::vector<std::string>{"fr"});
}

}  // namespace
}  // namespace parlix
