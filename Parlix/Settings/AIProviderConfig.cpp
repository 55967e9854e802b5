// Provider configurations and accounts: construction rules, verification state, JSON.
#include "Parlix/Settings/AIProviderConfig.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::array<std::string_view, 7> kEffortLadder = {"none", "minimal", "low", "medium", "high", "xhigh", "max"};

std::size_t effortRank(const std::string& effort) {
  const auto it = std::find(kEffortLadder.begin(), kEffortLadder.end(), effort);
  return static_cast<std::size_t>(it - kEffortLadder.begin());
}

}  // namespace

std::string AIProviderConfigID::storageKey() const { return std::string(AIProviders::rawValue(provider)) + "|" + model; }

AIProviderConfig AIProviderConfig::make(AIProvider provider, std::optional<std::string> selectedModel, bool isVerified,
                                        std::optional<Date> lastVerifiedAt,
                                        std::optional<std::string> lastVerifyMessage,
                                        std::optional<AIEnhancementFailureCode> lastVerifyStatus,
                                        std::optional<int64_t> productionValidationVersion,
                                        std::optional<std::string> reasoningEffort,
                                        std::optional<std::vector<std::string>> supportedReasoningEfforts,
                                        std::optional<std::string> serviceTier) {
  AIProviderConfig config;
  config.provider = provider;
  config.selectedModel = selectedModel ? std::move(*selectedModel) : std::string(AIProviders::defaultModel(provider));
  config.isVerified = isVerified;
  config.lastVerifiedAt = lastVerifiedAt;
  config.lastVerifyMessage = std::move(lastVerifyMessage);
  config.lastVerifyStatus = lastVerifyStatus;
  config.productionValidationVersion = productionValidationVersion;
  config.reasoningEffort = std::move(reasoningEffort);
  if (supportedReasoningEfforts) config.supportedReasoningEfforts = normalizedReasoningEfforts(*supportedReasoningEfforts);
  config.serviceTier = std::move(serviceTier);
  return config;
}

AIProviderConfig AIProviderConfig::defaultConfig(AIProvider provider) { return make(provider); }

std::string AIProviderConfig::keychainID(AIProvider provider) { return AIProviderAccount::keychainID(provider); }

std::vector<std::string> AIProviderConfig::normalizedReasoningEfforts(const std::vector<std::string>& efforts) {
  std::vector<std::string> kept;
  for (const auto& effort : efforts) {
    std::string normalized = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(effort));
    if (normalized.empty() || std::find(kept.begin(), kept.end(), normalized) != kept.end()) continue;
    kept.push_back(std::move(normalized));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const std::string& a, const std::string& b) { return effortRank(a) < effortRank(b); });
  return kept;
}

bool AIProviderConfig::isRateLimitMessage(std::string_view message) {
  const std::string text = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(message));
  if (text.empty()) return false;
  static constexpr std::array<std::string_view, 14> kFragments = {
      "429", "rate limit", "rate_limited", "rate limited", "too many requests", "quota", "quota_exceeded",
      "insufficient_quota", "额度", "配额", "限流", "请求过多", "请求频率", "频率超限"};
  return std::any_of(kFragments.begin(), kFragments.end(),
                     [&](std::string_view fragment) { return text.find(fragment) != std::string::npos; });
}

AIModelVerificationState AIProviderConfig::verificationState() const {
  using K = AIModelVerificationState::Kind;
  std::optional<std::string> message;
  if (lastVerifyMessage) {
    std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(*lastVerifyMessage));
    if (!trimmed.empty()) message = std::move(trimmed);
  }
  if (lastVerifyStatus) {
    switch (*lastVerifyStatus) {
      case AIEnhancementFailureCode::verified: return {K::verified, message};
      case AIEnhancementFailureCode::modelNotFound: return {K::modelNotFound, message};
      case AIEnhancementFailureCode::quotaExceeded: return {K::quotaExceeded, message};
      case AIEnhancementFailureCode::rateLimited: return {K::rateLimited, message};
      case AIEnhancementFailureCode::authFailed: return {K::authFailed, message};
      case AIEnhancementFailureCode::keyUnverified: return {K::keyUnverified, std::nullopt};
      case AIEnhancementFailureCode::incompatible: return {K::incompatible, message};
      case AIEnhancementFailureCode::unknown: return {K::failed, message};
    }
  }
  if (isVerified) {
    if (message && isRateLimitMessage(*message)) return {K::rateLimited, message};
    return {K::verified, message};
  }
  if (message) return {K::failed, message};
  return {K::unverified, std::nullopt};
}

std::string AIProviderAccount::keychainID(AIProvider provider) {
  return "com.tovan.parlix.ai." + std::string(AIProviders::rawValue(provider));
}

std::string AIProviderAccount::effectiveBaseURL() const {
  if (customBaseURL && !customBaseURL->empty()) return *customBaseURL;
  return AIProviders::baseURL(provider);
}

void to_json(nlohmann::json& j, const AIProviderConfigID& id) {
  j = nlohmann::json::object();
  j["provider"] = id.provider;
  j["model"] = id.model;
}

void from_json(const nlohmann::json& j, AIProviderConfigID& id) {
  id.provider = requiredRawValue(j, "provider", kAIProviderTable);
  id.model = requiredField<std::string>(j, "model");
}

void to_json(nlohmann::json& j, const AIProviderConfig& c) {
  j = nlohmann::json::object();
  j["provider"] = c.provider;
  j["selected_model"] = c.selectedModel;
  j["is_verified"] = c.isVerified;
  putOptionalDate(j, "last_verified_at", c.lastVerifiedAt);
  putOptional(j, "last_verify_message", c.lastVerifyMessage);
  putOptionalRawValue(j, "last_verify_status", c.lastVerifyStatus, kAIEnhancementFailureCodeTable);
  putOptional(j, "production_validation_version", c.productionValidationVersion);
  putOptional(j, "reasoning_effort", c.reasoningEffort);
  putOptional(j, "supported_reasoning_efforts", c.supportedReasoningEfforts);
  putOptional(j, "service_tier", c.serviceTier);
}

void from_json(const nlohmann::json& j, AIProviderConfig& c) {
  c.provider = requiredRawValue(j, "provider", kAIProviderTable);
  c.selectedModel = requiredField<std::string>(j, "selected_model");
  const bool storedVerified = requiredField<bool>(j, "is_verified");
  c.lastVerifiedAt = optionalDate(j, "last_verified_at");
  c.lastVerifyMessage = optionalField<std::string>(j, "last_verify_message");
  c.lastVerifyStatus.reset();
  if (auto status = optionalField<std::string>(j, "last_verify_status")) {
    c.lastVerifyStatus = kAIEnhancementFailureCodeTable.parse(*status);
  }
  c.productionValidationVersion = optionalField<int64_t>(j, "production_validation_version");
  c.reasoningEffort = optionalField<std::string>(j, "reasoning_effort");
  c.supportedReasoningEfforts = optionalField<std::vector<std::string>>(j, "supported_reasoning_efforts");
  if (c.supportedReasoningEfforts) {
    c.supportedReasoningEfforts = AIProviderConfig::normalizedReasoningEfforts(*c.supportedReasoningEfforts);
  }
  c.serviceTier = optionalField<std::string>(j, "service_tier");
  c.isVerified = storedVerified;
  // A passed check stored as unverified with only a key message is a verified
  // configuration; the key message does not describe it.
  if (!storedVerified && c.lastVerifyStatus == AIEnhancementFailureCode::verified && c.lastVerifyMessage &&
      (*c.lastVerifyMessage == "缺少 API Key" || *c.lastVerifyMessage == "API Key 读取失败" ||
       *c.lastVerifyMessage == "API Key 无效或权限不足")) {
    c.isVerified = true;
    c.lastVerifyMessage.reset();
  }
}

void to_json(nlohmann::json& j, const AIProviderAccount& a) {
  j = nlohmann::json::object();
  j["provider"] = a.provider;
  putOptional(j, "api_key_keychain_id", a.apiKeyKeychainID);
  putOptional(j, "custom_base_url", a.customBaseURL);
  putOptional(j, "api_key_verification", a.apiKeyVerification);
}

void from_json(const nlohmann::json& j, AIProviderAccount& a) {
  a.provider = requiredRawValue(j, "provider", kAIProviderTable);
  a.apiKeyKeychainID = optionalField<std::string>(j, "api_key_keychain_id");
  a.customBaseURL = optionalField<std::string>(j, "custom_base_url");
  a.apiKeyVerification = optionalField<VerificationStatus>(j, "api_key_verification");
}

}  // namespace parlix
