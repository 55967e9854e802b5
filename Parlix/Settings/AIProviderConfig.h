// What the app keeps per language-model provider and model: the selected configuration
// with its last verification, the provider account, and their identity.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/Settings/AIProvider.h"
#include "Parlix/Settings/VerificationStatus.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// The identity of one provider/model configuration. A value; any thread.
struct AIProviderConfigID {
  AIProvider provider = AIProvider::openAI;
  std::string model;  // exactly as given: not trimmed, not lower-cased

  // "<provider raw value>|<model>", the key of per-configuration maps.
  std::string storageKey() const;

  auto operator<=>(const AIProviderConfigID&) const = default;
};

// The outcome class of a verification or a run; raw values are the case names.
enum class AIEnhancementFailureCode {
  verified, modelNotFound, quotaExceeded, rateLimited, authFailed, keyUnverified, incompatible, unknown,
};

inline constexpr EnumTable<AIEnhancementFailureCode, 8> kAIEnhancementFailureCodeTable{{{
    {AIEnhancementFailureCode::verified, "verified"},
    {AIEnhancementFailureCode::modelNotFound, "modelNotFound"},
    {AIEnhancementFailureCode::quotaExceeded, "quotaExceeded"},
    {AIEnhancementFailureCode::rateLimited, "rateLimited"},
    {AIEnhancementFailureCode::authFailed, "authFailed"},
    {AIEnhancementFailureCode::keyUnverified, "keyUnverified"},
    {AIEnhancementFailureCode::incompatible, "incompatible"},
    {AIEnhancementFailureCode::unknown, "unknown"},
}}};

// What the settings pages show for one configuration.
struct AIModelVerificationState {
  enum class Kind {
    verified, modelNotFound, authFailed, incompatible, quotaExceeded, rateLimited, failed,
    verifying, keyUnverified, unverified,
  };
  Kind kind = Kind::unverified;
  std::optional<std::string> message;

  bool operator==(const AIModelVerificationState&) const = default;
};

// One selected provider and model with the state of its last verification. A value.
struct AIProviderConfig {
  AIProvider provider = AIProvider::openAI;
  std::string selectedModel;
  bool isVerified = false;
  std::optional<Date> lastVerifiedAt;
  std::optional<std::string> lastVerifyMessage;
  std::optional<AIEnhancementFailureCode> lastVerifyStatus;
  std::optional<int64_t> productionValidationVersion;
  std::optional<std::string> reasoningEffort;
  std::optional<std::vector<std::string>> supportedReasoningEfforts;
  std::optional<std::string> serviceTier;

  // A missing model takes the provider's default model; a given effort list is normalised.
  static AIProviderConfig make(AIProvider provider, std::optional<std::string> selectedModel = std::nullopt,
                               bool isVerified = false, std::optional<Date> lastVerifiedAt = std::nullopt,
                               std::optional<std::string> lastVerifyMessage = std::nullopt,
                               std::optional<AIEnhancementFailureCode> lastVerifyStatus = std::nullopt,
                               std::optional<int64_t> productionValidationVersion = std::nullopt,
                               std::optional<std::string> reasoningEffort = std::nullopt,
                               std::optional<std::vector<std::string>> supportedReasoningEfforts = std::nullopt,
                               std::optional<std::string> serviceTier = std::nullopt);
  static AIProviderConfig defaultConfig(AIProvider provider);
  static std::string keychainID(AIProvider provider);

  AIProviderConfigID configId() const { return {provider, selectedModel}; }
  AIModelVerificationState verificationState() const;

  // Trimmed, lower-cased, de-duplicated, stably sorted by the effort ladder "none" …
  // "max"; levels outside the ladder come last in their input order.
  static std::vector<std::string> normalizedReasoningEfforts(const std::vector<std::string>& efforts);
  // Rate-limit (and quota) wording in a verification message.
  static bool isRateLimitMessage(std::string_view message);

  // The effort levels a model family accepts at a provider, from the built-in table;
  // nullopt when the app knows none for it (never an empty list).
  static std::optional<std::vector<std::string>> modelFamilyReasoningEfforts(AIProvider provider,
                                                                             std::string_view model);
  // "none" when the list holds it, else its first level; nullopt for an empty list.
  static std::optional<std::string> defaultReasoningEffort(const std::vector<std::string>& efforts);

  bool operator==(const AIProviderConfig&) const = default;
};

// What the app knows about one provider independently of the model. A value.
struct AIProviderAccount {
  AIProvider provider = AIProvider::openAI;
  std::optional<std::string> apiKeyKeychainID;
  std::optional<std::string> customBaseURL;
  std::optional<VerificationStatus> apiKeyVerification;

  static AIProviderAccount defaultAccount(AIProvider provider) { return {provider, {}, {}, {}}; }
  // "com.tovan.parlix.ai." + the provider's raw value.
  static std::string keychainID(AIProvider provider);
  // The custom address when present and not empty (not trimmed), else the default one.
  std::string effectiveBaseURL() const;

  bool operator==(const AIProviderAccount&) const = default;
};

// {"provider", "model"}, both required.
void to_json(nlohmann::json& j, const AIProviderConfigID& id);
void from_json(const nlohmann::json& j, AIProviderConfigID& id);
// snake_case keys; "provider", "selected_model", "is_verified" required. An unknown
// status text reads as no status; a verified status whose message only says the key
// was missing or unreadable reads as verified without that message.
void to_json(nlohmann::json& j, const AIProviderConfig& config);
void from_json(const nlohmann::json& j, AIProviderConfig& config);
// "provider" required; the three optionals written and read when present.
void to_json(nlohmann::json& j, const AIProviderAccount& account);
void from_json(const nlohmann::json& j, AIProviderAccount& account);

}  // namespace parlix
