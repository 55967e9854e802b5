// The preferences manager's API keys: which keychain item a key is written to, which
// items a lookup tries and in which order, the record's references to them, the Groq and
// OpenRouter keys shared between rewriting and recognition, and the recognition key check.
#include <fmt/format.h>

#include "Parlix/Keychain/KeychainError.h"
#include "Parlix/Preferences/DefaultPreferencesManager.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/ErrorObject.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr const char* kGroqSlot = "asr_api_key_groq";
constexpr const char* kOpenRouterSlot = "asr_api_key_openrouter";
constexpr const char* kGroqLegacyProvider = "com.tovan.parlix.ai.groq";
constexpr const char* kOpenRouterLegacyProvider = "com.tovan.parlix.ai.openRouter";
constexpr const char* kDefaultASRSlot = "asr_api_key_default";

std::optional<std::string> normalizedKeychainID(const std::optional<std::string>& identifier) {
  if (!identifier) return std::nullopt;
  std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(*identifier));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Normalised, in order, each once.
class Candidates {
 public:
  void add(const std::optional<std::string>& identifier) {
    const auto id = normalizedKeychainID(identifier);
    if (id && std::find(list.begin(), list.end(), *id) == list.end()) list.push_back(*id);
  }
  std::vector<std::string> list;
};

std::string providerKeychainID(AIProvider provider) {
  if (provider == AIProvider::groq) return kGroqSlot;
  if (provider == AIProvider::openRouter) return kOpenRouterSlot;
  return AIProviderAccount::keychainID(provider);
}

std::optional<EngineType> resolveEngine(const std::optional<std::string>& engineRaw) {
  if (!engineRaw) return std::nullopt;
  return EngineTypes::resolveIdentifier(*engineRaw);
}

std::string canonicalASRKeychainID(const std::optional<std::string>& engineRaw) {
  if (!engineRaw) return kDefaultASRSlot;
  if (const auto engine = resolveEngine(engineRaw)) return EngineTypes::keychainKeySpec(*engine).primary;
  return "asr_api_key_" + *engineRaw;
}

std::vector<std::string> asrEngineNameCandidates(const std::string& engineRaw) {
  Candidates names;
  names.add(engineRaw);
  if (const auto engine = ASREngines::fromRawValue(engineRaw)) {
    for (const auto& alias : EngineTypes::apiKeyAliases(ASREngines::engineType(*engine))) names.add(alias);
  }
  if (const auto resolved = EngineTypes::resolveIdentifier(engineRaw)) {
    for (const auto& alias : EngineTypes::apiKeyAliases(*resolved)) names.add(alias);
    names.add(std::string(ASREngines::rawValue(ASREngines::fromEngineType(*resolved))));
  }
  return names.list;
}

AIProviderAccount& accountOf(UserPreferences& p, AIProvider provider) {
  const std::string raw(AIProviders::rawValue(provider));
  auto it = p.aiEnhancement.providerAccounts.find(raw);
  if (it == p.aiEnhancement.providerAccounts.end()) {
    it = p.aiEnhancement.providerAccounts.emplace(raw, AIProviderAccount::defaultAccount(provider)).first;
  }
  return it->second;
}

const AIProviderAccount* existingAccount(const UserPreferences& p, AIProvider provider) {
  const auto it = p.aiEnhancement.providerAccounts.find(std::string(AIProviders::rawValue(provider)));
  return it == p.aiEnhancement.providerAccounts.end() ? nullptr : &it->second;
}

// The reference writers: each one change of the record.
PreferencesEdit setAIReference(AIProvider provider, std::optional<std::string> identifier) {
  return [provider, identifier](UserPreferences& p) { accountOf(p, provider).apiKeyKeychainID = identifier; };
}

PreferencesEdit setSharedReference(AIProvider provider, const char* engineName, std::optional<std::string> identifier) {
  return [provider, engineName, identifier](UserPreferences& p) {
    if (!p.asr.engineApiKeyKeychainIDs) p.asr.engineApiKeyKeychainIDs.emplace();
    if (identifier) {
      (*p.asr.engineApiKeyKeychainIDs)[engineName] = *identifier;
    } else {
      p.asr.engineApiKeyKeychainIDs->erase(engineName);
    }
    accountOf(p, provider).apiKeyKeychainID = identifier;
  };
}

PreferencesEdit setASRReference(std::optional<std::string> engineRaw, std::string identifier) {
  return [engineRaw, identifier](UserPreferences& p) {
    if (!engineRaw) {
      p.asr.apiKeyKeychainID = identifier;
      return;
    }
    if (!p.asr.engineApiKeyKeychainIDs) p.asr.engineApiKeyKeychainIDs.emplace();
    (*p.asr.engineApiKeyKeychainIDs)[*engineRaw] = identifier;
    if (*engineRaw == "groq") accountOf(p, AIProvider::groq).apiKeyKeychainID = identifier;
    if (*engineRaw == "openRouter") accountOf(p, AIProvider::openRouter).apiKeyKeychainID = identifier;
  };
}

// Whether the record names the item anywhere: an account, an engine's entry or the
// default recognition reference.
bool isReferenced(const UserPreferences& p, const std::string& identifier) {
  for (const auto& [raw, account] : p.aiEnhancement.providerAccounts) {
    if (normalizedKeychainID(account.apiKeyKeychainID) == identifier) return true;
  }
  if (p.asr.engineApiKeyKeychainIDs) {
    for (const auto& [engine, id] : *p.asr.engineApiKeyKeychainIDs) {
      if (normalizedKeychainID(id) == identifier) return true;
    }
  }
  return normalizedKeychainID(p.asr.apiKeyKeychainID) == identifier;
}

bool inSharedPair(AIProvider provider, const std::optional<std::string>& identifier) {
  const auto id = normalizedKeychainID(identifier);
  if (!id) return false;
  if (provider == AIProvider::groq) return *id == kGroqSlot || *id == kGroqLegacyProvider;
  if (provider == AIProvider::openRouter) return *id == kOpenRouterSlot || *id == kOpenRouterLegacyProvider;
  return false;
}

// "验证失败：" reasons of a failed recognition key check.
std::string verificationFailureReason(std::exception_ptr error) {
  constexpr const char* kQuota = "额度已用尽";
  constexpr const char* kAuth = "API Key 无效或权限不足";
  constexpr const char* kRate = "请求过于频繁";
  constexpr const char* kNetwork = "网络或服务异常";
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    switch (e.errorCase()) {
      case SharedError::Case::asrEngineQuotaExceeded: return kQuota;
      case SharedError::Case::asrEngineAuthFailed: return kAuth;
      case SharedError::Case::asrEngineRateLimited: return kRate;
      default: return kNetwork;
    }
  } catch (const ASRKeyCheckError& e) {
    switch (e.kind()) {
      case ASRKeyCheckError::Kind::httpStatus:
        if (e.status() == 401 || e.status() == 403) return kAuth;
        if (e.status() == 402) return kQuota;
        if (e.status() == 429) return kRate;
        return kNetwork;
      case ASRKeyCheckError::Kind::elevenLabsQuotaExceeded: return kQuota;
      case ASRKeyCheckError::Kind::elevenLabsQuotaNearlyExhausted: return "额度几乎用尽";
      case ASRKeyCheckError::Kind::missingAPIKey: return "缺少 API Key";
      case ASRKeyCheckError::Kind::other: return kNetwork;
    }
  } catch (const RemoteError& e) {
    if (e.object().domain == "com.tovan.parlix.shared") {
      if (e.object().code == 4006) return kQuota;
      if (e.object().code == 4007) return kAuth;
      if (e.object().code == 4008) return kRate;
    }
    return kNetwork;
  } catch (...) {
    return kNetwork;
  }
  return kNetwork;
}

}  // namespace

// ---- reading one candidate ----

awaitable<std::optional<std::string>> DefaultPreferencesManager::readAPIKey(std::string identifier, std::string label) {
  const auto bytes = co_await keychain_.retrieveItem(identifier);
  if (!bytes) co_return std::nullopt;
  const std::string text(bytes->begin(), bytes->end());
  if (UnicodeText::isValidUtf8(text)) {
    std::string key(UnicodeText::trimmingWhitespaceAndNewlines(text));
    if (!key.empty()) co_return key;
  }
  AppLogger::app().warning(fmt::format("Keychain value invalid/empty [{}] id={}", label, identifierFingerprint(identifier)));
  co_return std::nullopt;
}

awaitable<DefaultPreferencesManager::CandidateResult> DefaultPreferencesManager::tryCandidates(
    std::vector<std::string> candidates, std::string label, std::string kind, std::string subject) {
  CandidateResult result;
  for (const auto& identifier : candidates) {
    try {
      if (auto key = co_await readAPIKey(identifier, label)) {
        result.found.emplace(identifier, std::move(*key));
        result.firstFailure = nullptr;  // a key found makes earlier failures moot
        co_return result;
      }
    } catch (const std::exception& e) {
      // A read that needs the user ends the lookup: the next candidates would need it too.
      if (KeychainError::isReauthenticationRequired(e)) throw;
      if (!result.firstFailure) result.firstFailure = std::current_exception();
      AppLogger::app().warning(fmt::format("{} keychain read failed id={} {}: {} — 继续尝试下一个候选", kind,
                                           identifierFingerprint(identifier), subject, e.what()));
    }
  }
  co_return result;
}

awaitable<void> DefaultPreferencesManager::deleteIfUnreferenced(std::string identifier) {
  if (isReferenced(preferences_, identifier)) co_return;
  co_await keychain_.deleteItem(identifier);
}

awaitable<void> DefaultPreferencesManager::removeReplacedAPIKeys(UserPreferences previous, UserPreferences current) {
  for (const auto& [raw, account] : previous.aiEnhancement.providerAccounts) {
    const auto before = normalizedKeychainID(account.apiKeyKeychainID);
    if (!before) continue;
    const auto now = current.aiEnhancement.providerAccounts.find(raw);
    if (now != current.aiEnhancement.providerAccounts.end() && now->second.apiKeyKeychainID == account.apiKeyKeychainID) {
      continue;
    }
    if (now != current.aiEnhancement.providerAccounts.end() && inSharedPair(account.provider, before) &&
        inSharedPair(account.provider, now->second.apiKeyKeychainID)) {
      continue;  // moving between a shared slot and its legacy name deletes nothing
    }
    try {
      co_await deleteIfUnreferenced(*before);
      AppLogger::app().debug("Deleted old API key from Keychain id=" + identifierFingerprint(*before));
    } catch (const std::exception&) {
      // An item left behind is unreferenced and harmless; the next removal retries it.
    }
  }
}

// ---- provider keys ----

awaitable<std::string> DefaultPreferencesManager::saveAIAPIKey(std::string key, AIProvider provider) {
  return onMain(doSaveAIAPIKey(std::move(key), provider));
}

awaitable<std::string> DefaultPreferencesManager::doSaveAIAPIKey(std::string key, AIProvider provider) {
  const std::string identifier = providerKeychainID(provider);
  co_await keychain_.saveItem(identifier, KeychainData(key.begin(), key.end()));
  if (provider == AIProvider::groq) {
    co_await doEdit(setSharedReference(provider, "groq", identifier), true);
    AppLogger::app().info("Saved shared Groq API key via canonical ASR slot");
  } else if (provider == AIProvider::openRouter) {
    co_await doEdit(setSharedReference(provider, "openRouter", identifier), true);
    AppLogger::app().info("Saved shared OpenRouter API key via canonical ASR slot");
  } else {
    co_await doEdit(setAIReference(provider, identifier), true);
    AppLogger::app().info("Saved API key for " + std::string(AIProviders::displayName(provider)));
  }
  co_return identifier;
}

awaitable<std::optional<std::string>> DefaultPreferencesManager::getAIAPIKey(AIProvider provider) {
  return onMain(doGetAIAPIKey(provider));
}

awaitable<std::optional<std::string>> DefaultPreferencesManager::doGetAIAPIKey(AIProvider provider) {
  const std::string current = providerKeychainID(provider);
  const std::string label = "ai/" + std::string(AIProviders::rawValue(provider));
  Candidates candidates;
  candidates.add(current);
  if (const auto* account = existingAccount(preferences_, provider)) candidates.add(account->apiKeyKeychainID);
  if (provider == AIProvider::groq) candidates.add(kGroqLegacyProvider);
  if (provider == AIProvider::openRouter) candidates.add(kOpenRouterLegacyProvider);

  const auto result = co_await tryCandidates(candidates.list, label,
                                             "AI", "provider=" + std::string(AIProviders::rawValue(provider)));
  if (!result.found) {
    if (result.firstFailure) std::rethrow_exception(result.firstFailure);
    co_return std::nullopt;
  }
  const auto& [identifier, key] = *result.found;
  const bool shared = provider == AIProvider::groq || provider == AIProvider::openRouter;
  if (!shared || identifier == current) {
    const auto* account = existingAccount(preferences_, provider);
    if (!account || normalizedKeychainID(account->apiKeyKeychainID) != identifier) {
      try {
        co_await doEdit(setAIReference(provider, identifier), false);
      } catch (const std::exception&) {
        // The key was found; a reference that cannot be written now is repaired next time.
      }
      AppLogger::app().notice(fmt::format("Repaired AI keychain reference for {} id={}",
                                          AIProviders::displayName(provider), identifierFingerprint(identifier)));
    }
  }
  co_return key;
}

awaitable<void> DefaultPreferencesManager::deleteAIAPIKey(AIProvider provider) {
  return onMain(doDeleteAIAPIKey(provider));
}

awaitable<void> DefaultPreferencesManager::doDeleteSharedKey(AIProvider provider, bool log) {
  const bool groq = provider == AIProvider::groq;
  std::vector<std::string> items = groq ? std::vector<std::string>{kGroqSlot, kGroqLegacyProvider}
                                        : std::vector<std::string>{kOpenRouterSlot};
  if (!groq) {
    for (const auto& alias : EngineTypes::keychainKeySpec(EngineType::openRouter).legacyAliases) items.push_back(alias);
    items.push_back(kOpenRouterLegacyProvider);
  }
  // The references go first, so that no item is deleted while the record still names it.
  // Named first: g++ 12 mishandles temporaries of a ?: inside a co_await expression.
  PreferencesEdit clearReferences = setSharedReference(provider, groq ? "groq" : "openRouter", std::nullopt);
  co_await doEdit(std::move(clearReferences), false);
  for (const auto& item : items) {
    try {
      co_await deleteIfUnreferenced(item);
    } catch (const std::exception&) {
      // The shared and legacy slots are removed as far as the keychain allows.
    }
  }
  if (log) AppLogger::app().info(groq ? "Deleted shared Groq API key" : "Deleted shared OpenRouter API key");
}

awaitable<void> DefaultPreferencesManager::doDeleteAIAPIKey(AIProvider provider) {
  if (provider == AIProvider::groq || provider == AIProvider::openRouter) {
    co_await doDeleteSharedKey(provider, true);
    co_return;
  }
  const auto* account = existingAccount(preferences_, provider);
  const auto identifier = account ? normalizedKeychainID(account->apiKeyKeychainID) : std::nullopt;
  if (!identifier) co_return;
  // g++ 12 destroys a capturing lambda written inside a co_await expression twice.
  PreferencesEdit clearReference = [provider](UserPreferences& p) {
    if (auto it = p.aiEnhancement.providerAccounts.find(std::string(AIProviders::rawValue(provider)));
        it != p.aiEnhancement.providerAccounts.end()) {
      it->second.apiKeyKeychainID.reset();
    }
  };
  co_await doEdit(std::move(clearReference), false);
  co_await deleteIfUnreferenced(*identifier);
  AppLogger::app().info("Deleted API key for " + std::string(AIProviders::displayName(provider)));
}

// ---- recognition keys ----

awaitable<std::string> DefaultPreferencesManager::saveASRAPIKey(std::string key, std::optional<std::string> engineRaw) {
  return onMain(doSaveASRAPIKey(std::move(key), std::move(engineRaw)));
}

awaitable<std::string> DefaultPreferencesManager::doSaveASRAPIKey(std::string key, std::optional<std::string> engineRaw) {
  const std::string identifier = canonicalASRKeychainID(engineRaw);
  const std::string name = engineRaw.value_or("default");
  try {
    co_await keychain_.saveItem(identifier, KeychainData(key.begin(), key.end()));
    co_await doEdit(setASRReference(engineRaw, identifier), true);
  } catch (const std::exception& e) {
    AppLogger::app().error(fmt::format("Failed to save ASR API key for {}: {}", name, e.what()));
    throw;
  }
  AppLogger::app().info(fmt::format("Saved ASR API key for {} id={}", name, identifierFingerprint(identifier)));
  co_return identifier;
}

awaitable<std::optional<std::string>> DefaultPreferencesManager::getASRAPIKey(std::optional<std::string> engineRaw) {
  return onMain(doGetASRAPIKey(std::move(engineRaw)));
}

awaitable<std::optional<std::string>> DefaultPreferencesManager::doGetASRAPIKey(std::optional<std::string> engineRaw) {
  const std::string name = engineRaw.value_or("default");
  const std::string label = "asr/" + name;
  Candidates candidates;
  if (engineRaw) {
    const auto resolved = resolveEngine(engineRaw);
    if (resolved) candidates.add(EngineTypes::keychainKeySpec(*resolved).primary);
    const auto names = asrEngineNameCandidates(*engineRaw);
    if (preferences_.asr.engineApiKeyKeychainIDs) {
      for (const auto& engineName : names) {
        const auto it = preferences_.asr.engineApiKeyKeychainIDs->find(engineName);
        if (it != preferences_.asr.engineApiKeyKeychainIDs->end()) candidates.add(it->second);
      }
    }
    if (!resolved) {
      for (const auto& engineName : names) candidates.add("asr_api_key_" + engineName);
    } else {
      for (const auto& alias : EngineTypes::keychainKeySpec(*resolved).legacyAliases) candidates.add(alias);
    }
    candidates.add(preferences_.asr.apiKeyKeychainID);
  } else {
    candidates.add(preferences_.asr.apiKeyKeychainID);
    candidates.add(kDefaultASRSlot);
  }

  const auto result = co_await tryCandidates(candidates.list, label, "ASR", "engine=" + name);
  if (result.found) {
    const auto& [identifier, key] = *result.found;
    std::optional<std::string> reference;
    if (engineRaw) {
      if (preferences_.asr.engineApiKeyKeychainIDs) {
        const auto it = preferences_.asr.engineApiKeyKeychainIDs->find(*engineRaw);
        if (it != preferences_.asr.engineApiKeyKeychainIDs->end()) reference = it->second;
      }
    } else {
      reference = preferences_.asr.apiKeyKeychainID;
    }
    if (normalizedKeychainID(reference) != identifier) {
      try {
        co_await doEdit(setASRReference(engineRaw, identifier), false);
      } catch (const std::exception&) {
        // The key was found; a reference that cannot be written now is repaired next time.
      }
      AppLogger::app().notice(fmt::format("Repaired ASR keychain reference for {} id={}", name,
                                          identifierFingerprint(identifier)));
    }
    co_return key;
  }
  if (!candidates.list.empty()) {
    std::string fingerprints;
    for (std::size_t i = 0; i < candidates.list.size(); ++i) {
      fingerprints += (i ? "," : "") + identifierFingerprint(candidates.list[i]);
    }
    AppLogger::asr().warning(fmt::format("[KEY-READ] no match for engine={} candidates={} ids=[{}]", name,
                                         candidates.list.size(), fingerprints));
  }
  if (engineRaw == "groq" || engineRaw == "openRouter") {
    const bool groq = *engineRaw == "groq";
    std::string legacyIdentifier = groq ? kGroqLegacyProvider : kOpenRouterLegacyProvider;
    const auto legacy = co_await readAPIKey(std::move(legacyIdentifier), label + "_legacy_provider");
    if (legacy) {
      AppLogger::app().notice(groq ? "Resolved Groq ASR key from legacy AI provider fallback"
                                   : "Resolved OpenRouter ASR key from legacy AI provider fallback");
      co_return legacy;
    }
  }
  if (result.firstFailure) std::rethrow_exception(result.firstFailure);
  co_return std::nullopt;
}

awaitable<void> DefaultPreferencesManager::deleteASRAPIKey(std::optional<std::string> engineRaw) {
  return onMain(doDeleteASRAPIKey(std::move(engineRaw)));
}

awaitable<void> DefaultPreferencesManager::doDeleteASRAPIKey(std::optional<std::string> engineRaw) {
  if (engineRaw == "groq" || engineRaw == "openRouter") {
    const AIProvider provider = *engineRaw == "groq" ? AIProvider::groq : AIProvider::openRouter;
    co_await doDeleteSharedKey(provider, false);
    co_return;
  }
  if (engineRaw && preferences_.asr.engineApiKeyKeychainIDs) {
    const auto it = preferences_.asr.engineApiKeyKeychainIDs->find(*engineRaw);
    if (it != preferences_.asr.engineApiKeyKeychainIDs->end()) {
      const auto identifier = normalizedKeychainID(it->second);
      PreferencesEdit removeReference = [engine = *engineRaw](UserPreferences& p) {
        if (p.asr.engineApiKeyKeychainIDs) p.asr.engineApiKeyKeychainIDs->erase(engine);
      };
      co_await doEdit(std::move(removeReference), false);
      if (identifier) co_await deleteIfUnreferenced(*identifier);
      co_return;
    }
  }
  // No engine, or an engine without its own entry: the default key, the last candidate
  // of every engine's lookup.
  const auto identifier = normalizedKeychainID(preferences_.asr.apiKeyKeychainID);
  if (!identifier) co_return;
  PreferencesEdit clearDefault = [](UserPreferences& p) { p.asr.apiKeyKeychainID.reset(); };
  co_await doEdit(std::move(clearDefault), false);
  co_await deleteIfUnreferenced(*identifier);
}

awaitable<std::string> DefaultPreferencesManager::verifyASRKey(ASREngine engine, std::string apiKey,
                                                               std::optional<std::string> endpoint) {
  return onMain(doVerifyASRKey(engine, std::move(apiKey), std::move(endpoint)));
}

awaitable<std::string> DefaultPreferencesManager::doVerifyASRKey(ASREngine engine, std::string apiKey,
                                                                 std::optional<std::string> endpoint) {
  std::exception_ptr failure;
  try {
    co_await withTimeout(10.0, keyVerifier_.verifyAPIKey(engine, std::move(apiKey), std::move(endpoint),
                                                         std::chrono::seconds(10)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return "验证通过";
  co_return "验证失败：" + verificationFailureReason(failure);
}

}  // namespace parlix
