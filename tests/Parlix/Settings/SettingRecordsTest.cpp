// The records stored inside the settings document: verification status, provider
// configurations and accounts, meeting, input-completion and memory preferences.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Settings/AIProviderConfig.h"
#include "Parlix/Settings/InputCompletionPreferences.h"
#include "Parlix/Settings/MeetingPreferences.h"
#include "Parlix/Settings/VerificationStatus.h"
#include "Shared/Context/MemoryPreferences.h"
#include "Shared/Context/RuntimeContextFieldGate.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using json = nlohmann::json;

Date at(int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

TEST(VerificationStatusTest, DecodesOnlyWithTheVerifiedFlag) {
  const auto status = json{{"isVerified", true}}.get<VerificationStatus>();
  EXPECT_EQ(status, (VerificationStatus{true, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_ANY_THROW(json::object().get<VerificationStatus>());
}

TEST(VerificationStatusTest, NewerKeepsTheLaterOrTheHardFailureOnATie) {
  const VerificationStatus authFailed{false, at(10), "bad", VerificationFailureCode::authFailed};
  const VerificationStatus notReady{false, at(10), std::nullopt, VerificationFailureCode::notReady};
  const VerificationStatus verified{true, at(10), std::nullopt, std::nullopt};
  const VerificationStatus later{true, at(11), std::nullopt, std::nullopt};
  EXPECT_EQ(VerificationStatus::newer(authFailed, verified), authFailed);
  EXPECT_EQ(VerificationStatus::newer(notReady, verified), verified);
  EXPECT_EQ(VerificationStatus::newer(authFailed, later), later);
  EXPECT_EQ(VerificationStatus::newer(later, authFailed), later);
  EXPECT_EQ(VerificationStatus::newer(std::nullopt, verified), verified);
  const VerificationStatus undated{false, std::nullopt, std::nullopt, VerificationFailureCode::authFailed};
  EXPECT_EQ(VerificationStatus::newer(undated, verified), verified);
}

TEST(VerificationStatusTest, ClassifiesErrorsAndHttpStatuses) {
  EXPECT_EQ(VerificationFailureCodes::classify(std::make_exception_ptr(SharedError::asrEngineRateLimited("groq")),
                                               std::nullopt),
            VerificationFailureCode::rateLimited);
  EXPECT_EQ(VerificationFailureCodes::classify(
                std::make_exception_ptr(RemoteError({"com.tovan.parlix.shared", 4006, "", "", ""})), std::nullopt),
            VerificationFailureCode::quotaExceeded);
  EXPECT_EQ(VerificationFailureCodes::classify(std::make_exception_ptr(std::runtime_error("x")),
                                               VerificationFailureCode::notReady),
            VerificationFailureCode::notReady);
  EXPECT_EQ(VerificationFailureCodes::classifyHttpStatus(402, std::nullopt), VerificationFailureCode::quotaExceeded);
  EXPECT_EQ(VerificationFailureCodes::classifyHttpStatus(500, std::nullopt), std::nullopt);
  EXPECT_EQ(VerificationFailureCodes::displayText(VerificationFailureCode::quotaExceeded, "额度几乎用尽了"), "额度几乎用尽");
  EXPECT_EQ(VerificationFailureCodes::displayText(VerificationFailureCode::quotaExceeded, std::nullopt), "额度已用尽");
}

TEST(AIProviderConfigTest, StorageKeyKeepsBlanksAndCase) {
  EXPECT_EQ((AIProviderConfigID{AIProvider::openRouter, " openai/GPT"}).storageKey(), "openRouter| openai/GPT");
}

TEST(AIProviderConfigTest, CreationFillsTheDefaultModelAndNormalisesEfforts) {
  const auto config = AIProviderConfig::make(AIProvider::openAI, std::nullopt, false, {}, {}, {}, {}, {},
                                             std::vector<std::string>{"HIGH", "none", "high"});
  EXPECT_EQ(config.selectedModel, "gpt-5.5");
  EXPECT_EQ(config.supportedReasoningEfforts, (std::vector<std::string>{"none", "high"}));
  EXPECT_EQ(AIProviderConfig::normalizedReasoningEfforts({" HIGH", "low", "LOW", "default", "none", ""}),
            (std::vector<std::string>{"none", "low", "high", "default"}));
  EXPECT_EQ(json(AIProviderConfig::defaultConfig(AIProvider::groq)),
            (json{{"provider", "groq"}, {"selected_model", "openai/gpt-oss-120b"}, {"is_verified", false}}));
}

TEST(AIProviderConfigTest, DecodingSettlesTheVerifiedFlag) {
  const auto decode = [](const char* message) {
    return json{{"provider", "openAI"}, {"selected_model", "m"}, {"is_verified", false},
                {"last_verify_status", "verified"}, {"last_verify_message", message}}
        .get<AIProviderConfig>();
  };
  const auto keyMessage = decode("缺少 API Key");
  EXPECT_TRUE(keyMessage.isVerified);
  EXPECT_FALSE(keyMessage.lastVerifyMessage);
  const auto other = decode("超时");
  EXPECT_FALSE(other.isVerified);
  EXPECT_EQ(other.lastVerifyMessage, "超时");
  const auto unknownStatus = json{{"provider", "openAI"}, {"selected_model", "m"}, {"is_verified", false},
                                  {"last_verify_status", "weird"}}
                                 .get<AIProviderConfig>();
  EXPECT_FALSE(unknownStatus.lastVerifyStatus);
  EXPECT_ANY_THROW((json{{"provider", "openAI"}, {"is_verified", false}}.get<AIProviderConfig>()));
}

TEST(AIProviderConfigTest, VerificationStateFollowsStatusThenFlagAndMessage) {
  using K = AIModelVerificationState::Kind;
  const struct {
    const char* name;
    bool verified;
    std::optional<AIEnhancementFailureCode> status;
    std::optional<std::string> message;
    AIModelVerificationState expected;
  } kCases[] = {
      {"verified, 429 message", true, std::nullopt, "HTTP 429", {K::rateLimited, "HTTP 429"}},
      {"verified, blank message", true, std::nullopt, "  ", {K::verified, std::nullopt}},
      {"unverified, no message", false, std::nullopt, std::nullopt, {K::unverified, std::nullopt}},
      {"unverified, message", false, std::nullopt, "boom", {K::failed, "boom"}},
      {"key unverified drops message", false, AIEnhancementFailureCode::keyUnverified, "x", {K::keyUnverified, std::nullopt}},
      {"unknown status", true, AIEnhancementFailureCode::unknown, "y", {K::failed, "y"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto config = AIProviderConfig::make(AIProvider::openAI, "m", c.verified);
    config.lastVerifyStatus = c.status;
    config.lastVerifyMessage = c.message;
    EXPECT_EQ(config.verificationState(), c.expected);
  }
}

TEST(AIProviderConfigTest, AccountBaseAddressAndKeychainIdentifier) {
  AIProviderAccount account = AIProviderAccount::defaultAccount(AIProvider::ollama);
  EXPECT_EQ(account.effectiveBaseURL(), "http://127.0.0.1:11434/api/chat");
  account.customBaseURL = "";
  EXPECT_EQ(account.effectiveBaseURL(), "http://127.0.0.1:11434/api/chat");
  account.customBaseURL = " ";
  EXPECT_EQ(account.effectiveBaseURL(), " ");
  EXPECT_EQ(AIProviderAccount::keychainID(AIProvider::localMLX), "com.tovan.parlix.ai.local_mlx");
  EXPECT_EQ(AIProviders::fromRawValue("deepSeek"), std::nullopt);
  EXPECT_TRUE(AIProviders::isBlockedModel("  QWEN/Qwen3-32B \n", AIProvider::groq));
  EXPECT_FALSE(AIProviders::isBlockedModel("qwen/qwen3-32b", AIProvider::openRouter));
}

TEST(InputCompletionPreferencesTest, ReadsTheAcceptKeyAndRateRules) {
  EXPECT_EQ(json::object().get<InputCompletionPreferences>(), InputCompletionPreferences::defaults());
  const auto none = json{{"accept_shortcut", nullptr}}.get<InputCompletionPreferences>();
  EXPECT_FALSE(none.acceptShortcut);
  EXPECT_FALSE(json(none).get<InputCompletionPreferences>().acceptShortcut);
  EXPECT_EQ((json{{"rate_limit_per_minute", 12}}.get<InputCompletionPreferences>().rateLimitPerMinute), 30);
  EXPECT_EQ((json{{"rate_limit_per_minute", 13}}.get<InputCompletionPreferences>().rateLimitPerMinute), 13);
  EXPECT_TRUE(AcceptShortcut::tab().matches(48, 0x10000));   // caps lock is no user modifier
  EXPECT_FALSE(AcceptShortcut::tab().matches(48, 0x20000));  // shift is
}

TEST(MeetingPreferencesTest, DecodesTolerantlyKeyByKey) {
  const auto autoOnly = json{{"auto_capture_enabled", true}}.get<MeetingPreferences>();
  EXPECT_TRUE(autoOnly.enabled);
  EXPECT_TRUE(autoOnly.autoCaptureEnabled);
  for (const json& asr : {json{{"mode", "custom"}}, json{{"mode", "custom"}, {"engine", "nope"}}}) {
    const auto p = asr.get<MeetingASRPreferences>();
    EXPECT_EQ(p.mode, MeetingASRMode::inheritDaily);
    EXPECT_FALSE(p.engine);
  }
  EXPECT_EQ((json{{"mode", "off"}}.get<MeetingAIPreferences>().mode), MeetingAIMode::inheritDaily);
  for (int version : {0, -3}) EXPECT_EQ((json{{"prompt_version", version}}.get<MeetingAIPreferences>().promptVersion), 1);
  EXPECT_EQ((json{{"prompt_version", 5}}.get<MeetingAIPreferences>().promptVersion), 5);
  EXPECT_ANY_THROW((json{{"enabled", "yes"}}.get<MeetingPreferences>()));
  EXPECT_TRUE(MeetingAIPreferences::isBuiltInDefaultPromptText(MeetingAIPreferences::sourcePromptText()));
  EXPECT_FALSE(MeetingAIPreferences::isBuiltInDefaultPromptText(MeetingAIPreferences::sourcePromptText() + "\n"));
}

TEST(MemoryPreferencesTest, DecodesMissingAndNullKeysAsDefaults) {
  EXPECT_EQ(json::object().get<MemoryPreferences>(), MemoryPreferences::defaults());
  const auto off = json{{"enabled", false}, {"aiScenarioTemplateInjectionEnabled", nullptr}}.get<MemoryPreferences>();
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.effectiveFeedbackWriteback() || off.effectiveDreamConsolidation() || off.effectiveAIInjection());
  const auto clipboard = json{{"privacy", {{"l3ClipboardOptIn", true}}}}.get<MemoryPreferences>();
  EXPECT_EQ(clipboard.privacy, (MemoryPrivacyPreferences{true, true, true}));
  EXPECT_EQ(json(MemoryPreferences::defaults()).get<MemoryPreferences>(), MemoryPreferences::defaults());
  EXPECT_ANY_THROW((json{{"enabled", 1}}.get<MemoryPreferences>()));
}

TEST(MemoryPreferencesTest, GateDropsEverythingWithoutLevelTwo) {
  RuntimeContextFieldGate::GatedFields fields{"t", "f", "b", "a", "s", "w", "v", "clip"};
  EXPECT_EQ(RuntimeContextFieldGate::gate({false, true, true}, fields), RuntimeContextFieldGate::GatedFields{});
  auto kept = RuntimeContextFieldGate::gate({true, false, true}, fields);
  EXPECT_FALSE(kept.clipboard);
  kept.clipboard = "clip";
  EXPECT_EQ(kept, fields);
}

}  // namespace
}  // namespace parlix
