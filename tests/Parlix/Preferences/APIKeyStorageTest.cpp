// API keys through the preferences manager: identifiers written, lookup order and
// repairs, the shared Groq and OpenRouter slots, deletion, and the recognition key check.
#include "Shared/Foundation/ErrorObject.h"
#include "Shared/Foundation/SharedError.h"
#include "tests/Parlix/Preferences/PreferencesTestSupport.h"

namespace parlix {
namespace {

class APIKeyStorageTest : public test::PreferencesFixture {
 protected:
  std::unique_ptr<DefaultPreferencesManager> manager_ = makeManager();
  const UserPreferences& prefs() { return manager_->preferences(); }
  std::optional<std::string> accountReference(AIProvider provider) {
    const auto it = prefs().aiEnhancement.providerAccounts.find(std::string(AIProviders::rawValue(provider)));
    return it == prefs().aiEnhancement.providerAccounts.end() ? std::nullopt : it->second.apiKeyKeychainID;
  }
  std::optional<std::string> engineReference(const std::string& engine) {
    const auto& map = prefs().asr.engineApiKeyKeychainIDs;
    if (!map || !map->count(engine)) return std::nullopt;
    return map->at(engine);
  }
};

TEST_F(APIKeyStorageTest, GroqIsOneKeyForRewritingAndRecognition) {
  EXPECT_EQ(run(manager_->saveAIAPIKey("gsk-1", AIProvider::groq)), "asr_api_key_groq");
  EXPECT_EQ(engineReference("groq"), "asr_api_key_groq");
  EXPECT_EQ(accountReference(AIProvider::groq), "asr_api_key_groq");
  EXPECT_EQ(run(manager_->getASRAPIKey(std::string("groq"))), "gsk-1");
  EXPECT_EQ(run(manager_->getAIAPIKey(AIProvider::groq)), "gsk-1");
  EXPECT_EQ(log_->count("Saved shared Groq API key via canonical ASR slot"), 1u);
}

TEST_F(APIKeyStorageTest, ALegacyGroqProviderKeyIsStillFound) {
  keychain_.put("com.tovan.parlix.ai.groq", "legacy");
  EXPECT_EQ(run(manager_->getAIAPIKey(AIProvider::groq)), "legacy");
  EXPECT_FALSE(accountReference(AIProvider::groq));  // found as the third candidate: no repair
  EXPECT_EQ(run(manager_->getASRAPIKey(std::string("groq"))), "legacy");
  EXPECT_EQ(log_->count("Resolved Groq ASR key from legacy AI provider fallback"), 1u);
  EXPECT_EQ(log_->count("[KEY-READ] no match for engine=groq"), 1u);
}

TEST_F(APIKeyStorageTest, OpenRouterLookupTriesItsCandidatesInOrder) {
  PreferencesEdit references = [](UserPreferences& p) {
    p.asr.engineApiKeyKeychainIDs = std::map<std::string, std::string>{{"openRouter", "custom-a"}, {"openrouter", "custom-b"}};
    p.asr.apiKeyKeychainID = "shared-default";
  };
  run(manager_->updatePreferences(references));
  EXPECT_EQ(run(manager_->getASRAPIKey(std::string("openRouter"))), std::nullopt);
  EXPECT_EQ(keychain_.reads, (std::vector<std::string>{"asr_api_key_openrouter", "custom-a", "custom-b",
                                                       "asr_api_key_openRouter", "shared-default",
                                                       "com.tovan.parlix.ai.openRouter"}));
}

TEST_F(APIKeyStorageTest, AKeyFoundThroughTheDefaultReferenceBecomesTheEnginesOwn) {
  keychain_.put("my-default", "dg-key");
  PreferencesEdit reference = [](UserPreferences& p) { p.asr.apiKeyKeychainID = "my-default"; };
  run(manager_->updatePreferences(reference));
  EXPECT_EQ(run(manager_->getASRAPIKey(std::string("deepgram"))), "dg-key");
  EXPECT_EQ(engineReference("deepgram"), "my-default");
  EXPECT_EQ(log_->count("Repaired ASR keychain reference for deepgram id="), 1u);
}

TEST_F(APIKeyStorageTest, UnusableValuesAndFailuresMoveOnButReauthenticationStops) {
  keychain_.put("asr_api_key_deepgram", " \n");
  keychain_.put("asr_api_key_default", "fallback");
  PreferencesEdit reference = [](UserPreferences& p) { p.asr.apiKeyKeychainID = "asr_api_key_default"; };
  run(manager_->updatePreferences(reference));
  EXPECT_EQ(run(manager_->getASRAPIKey(std::string("deepgram"))), "fallback");
  EXPECT_EQ(log_->count("Keychain value invalid/empty [asr/deepgram] id="), 1u);

  keychain_.failing = {"asr_api_key_soniox"};
  EXPECT_EQ(run(manager_->getASRAPIKey(std::string("soniox"))), "fallback");
  EXPECT_EQ(log_->count("ASR keychain read failed id="), 1u);

  keychain_.failing.clear();
  keychain_.locked = {"asr_api_key_elevenlabs"};
  keychain_.reads.clear();
  try {
    run(manager_->getASRAPIKey(std::string("elevenLabs")));
    FAIL() << "expected an error";
  } catch (const KeychainError& e) {
    EXPECT_TRUE(KeychainError::isReauthenticationRequired(e));
  }
  EXPECT_EQ(keychain_.reads, std::vector<std::string>{"asr_api_key_elevenlabs"});
}

TEST_F(APIKeyStorageTest, RecognitionKeysGoToTheirCanonicalSlots) {
  EXPECT_EQ(run(manager_->saveASRAPIKey("d", std::nullopt)), "asr_api_key_default");
  EXPECT_EQ(prefs().asr.apiKeyKeychainID, "asr_api_key_default");
  EXPECT_EQ(run(manager_->saveASRAPIKey("o", std::string("openrouter"))), "asr_api_key_openrouter");
  EXPECT_EQ(engineReference("openrouter"), "asr_api_key_openrouter");
  EXPECT_FALSE(accountReference(AIProvider::openRouter));  // only the exact "openRouter" names the account
  EXPECT_EQ(run(manager_->saveASRAPIKey("x", std::string("whisperx"))), "asr_api_key_whisperx");
}

TEST_F(APIKeyStorageTest, DeletingADefaultKeyThroughAnEngineWithoutItsOwn) {
  run(manager_->saveASRAPIKey("d", std::nullopt));
  run(manager_->deleteAIAPIKey(AIProvider::openAI));  // no account: nothing
  EXPECT_TRUE(keychain_.deleted.empty());
  run(manager_->deleteASRAPIKey(std::string("deepgram")));
  EXPECT_FALSE(keychain_.items.count("asr_api_key_default"));
  EXPECT_FALSE(prefs().asr.apiKeyKeychainID);
}

TEST_F(APIKeyStorageTest, ReplacedProviderReferencesDeleteOnlyUnreferencedItems) {
  // A custom OpenAI item, replaced by the canonical one on save: deleted.
  keychain_.put("openai-custom", "old");
  PreferencesEdit custom = [](UserPreferences& p) {
    p.aiEnhancement.providerAccounts["openAI"] = {AIProvider::openAI, "openai-custom", {}, {}};
    p.aiEnhancement.providerAccounts["groq"] = {AIProvider::groq, "com.tovan.parlix.ai.groq", {}, {}};
  };
  run(manager_->updatePreferences(custom));
  run(manager_->saveAIAPIKey("new", AIProvider::openAI));
  EXPECT_FALSE(keychain_.items.count("openai-custom"));
  // Groq moving from its legacy name to the shared slot deletes nothing.
  keychain_.put("com.tovan.parlix.ai.groq", "g");
  run(manager_->saveAIAPIKey("g2", AIProvider::groq));
  EXPECT_TRUE(keychain_.items.count("com.tovan.parlix.ai.groq"));
}

TEST_F(APIKeyStorageTest, ImportAndResetNeverDeleteKeys) {
  run(manager_->saveAIAPIKey("sk-a", AIProvider::anthropic));
  run(manager_->saveASRAPIKey("dg", std::string("deepgram")));
  const auto withKeys = keychain_.items;
  run(manager_->importPreferences(nlohmann::json(UserPreferences::defaults()).dump()));
  run(manager_->resetToDefaults());
  EXPECT_EQ(keychain_.items, withKeys);
  EXPECT_TRUE(keychain_.deleted.empty());
  // The keys are still found, and their references come back.
  EXPECT_EQ(run(manager_->getAIAPIKey(AIProvider::anthropic)), "sk-a");
  EXPECT_EQ(accountReference(AIProvider::anthropic), "com.tovan.parlix.ai.anthropic");
}

TEST_F(APIKeyStorageTest, AKeyStillReferencedElsewhereIsNotDeleted) {
  keychain_.put("shared-item", "k");
  PreferencesEdit references = [](UserPreferences& p) {
    p.aiEnhancement.providerAccounts["xAI"] = {AIProvider::xAI, "shared-item", {}, {}};
    p.asr.apiKeyKeychainID = "shared-item";
  };
  run(manager_->updatePreferences(references));
  run(manager_->deleteAIAPIKey(AIProvider::xAI));
  EXPECT_FALSE(accountReference(AIProvider::xAI));
  EXPECT_TRUE(keychain_.items.count("shared-item"));
}

TEST_F(APIKeyStorageTest, VerificationMessagesNameTheReason) {
  const struct {
    const char* name;
    std::exception_ptr failure;
    std::string expected;
  } kCases[] = {
      {"passes", nullptr, "验证通过"},
      {"HTTP 429", std::make_exception_ptr(ASRKeyCheckError(ASRKeyCheckError::Kind::httpStatus, 429, "")),
       "验证失败：请求过于频繁"},
      {"HTTP 403", std::make_exception_ptr(ASRKeyCheckError(ASRKeyCheckError::Kind::httpStatus, 403, "")),
       "验证失败：API Key 无效或权限不足"},
      {"HTTP 500", std::make_exception_ptr(ASRKeyCheckError(ASRKeyCheckError::Kind::httpStatus, 500, "")),
       "验证失败：网络或服务异常"},
      {"nearly exhausted",
       std::make_exception_ptr(ASRKeyCheckError(ASRKeyCheckError::Kind::elevenLabsQuotaNearlyExhausted, 0, "")),
       "验证失败：额度几乎用尽"},
      {"time-out", std::make_exception_ptr(SharedError::xpcTimeout()), "验证失败：网络或服务异常"},
      {"quota from the service", std::make_exception_ptr(RemoteError({"com.tovan.parlix.shared", 4006, "", "", ""})),
       "验证失败：额度已用尽"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    verifier_.failure = c.failure;
    EXPECT_EQ(run(manager_->verifyASRKey(ASREngine::groq, "k", std::nullopt)), c.expected);
  }
}

}  // namespace
}  // namespace parlix
