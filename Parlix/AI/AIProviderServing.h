// Key and model checks, catalogues and speech-model lists of the language-model providers:
// the result records and the service role.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Parlix/Settings/AIProviderConfig.h"
#include "Parlix/Settings/ASRModelCatalogRecords.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// The outcome of a model check. An immutable value; any thread. An indeterminate result
// (cancelled, network unreachable) is never verified, carries no code and is never recorded.
struct AIModelVerificationResult {
  bool isVerified = false;
  std::optional<std::string> message;
  std::optional<AIEnhancementFailureCode> failureCode;  // absent: passed, or derive it from the message
  bool isIndeterminate = false;

  static AIModelVerificationResult valid(std::optional<std::string> message = std::nullopt) {
    return {true, std::move(message), std::nullopt, false};
  }
  static AIModelVerificationResult invalid(std::optional<std::string> message,
                                           std::optional<AIEnhancementFailureCode> code = std::nullopt) {
    return {false, std::move(message), code, false};
  }
  static AIModelVerificationResult indeterminate(std::optional<std::string> message) {
    return {false, std::move(message), std::nullopt, true};
  }
  bool operator==(const AIModelVerificationResult&) const = default;
};

// The outcome of an API-key check. An immutable value; any thread.
struct AIKeyVerificationResult {
  bool isValid = false;
  std::optional<std::string> message;
  // Absent: not known; empty: the key works but offers no usable model.
  std::optional<std::vector<std::string>> availableModels;
  // The base URL the check found to work (custom endpoints and Cloudflare only).
  std::optional<std::string> resolvedBaseURL;

  static AIKeyVerificationResult valid(std::optional<std::vector<std::string>> models = std::nullopt,
                                       std::optional<std::string> message = std::nullopt,
                                       std::optional<std::string> resolvedBaseURL = std::nullopt) {
    return {true, std::move(message), std::move(models), std::move(resolvedBaseURL)};
  }
  static AIKeyVerificationResult invalid(std::optional<std::string> message) {
    return {false, std::move(message), std::nullopt, std::nullopt};
  }
  bool operator==(const AIKeyVerificationResult&) const = default;
};

// One model of a provider's catalogue. An immutable value; any thread.
struct AIModelCatalogEntry {
  std::string id;  // sent to the provider as given
  std::optional<std::string> displayName;
  std::optional<std::string> description;  // never blank
  std::optional<Date> createdAt;
  bool supportsTextOutput = true;
  bool isDeprecated = false;
  std::optional<std::vector<std::string>> supportedReasoningEfforts;  // normalised

  // A blank description is stored as absent; a given effort list is normalised.
  static AIModelCatalogEntry make(std::string id, std::optional<std::string> displayName,
                                  std::optional<std::string> description, std::optional<Date> createdAt,
                                  bool supportsTextOutput, bool isDeprecated,
                                  std::optional<std::vector<std::string>> supportedReasoningEfforts);
  bool operator==(const AIModelCatalogEntry&) const = default;
};

// The provider service role. Every call: any thread. Checks never fail for their own
// requests' sake: every such failure becomes a result.
class AIProviderServing {
 public:
  virtual ~AIProviderServing() = default;

  // Throws AIProviderError for providers without a catalogue and unusable custom URLs,
  // and the readers' errors.
  virtual awaitable<std::vector<AIModelCatalogEntry>> fetchModelCatalog(AIProvider provider,
                                                                        std::optional<std::string> apiKey,
                                                                        std::optional<std::string> baseURL) = 0;
  // The usable ids of the catalogue: text models that are not deprecated.
  virtual awaitable<std::vector<std::string>> fetchModels(AIProvider provider, std::optional<std::string> apiKey,
                                                          std::optional<std::string> baseURL) = 0;
  virtual awaitable<AIKeyVerificationResult> verifyAPIKey(AIProvider provider, std::string apiKey,
                                                          std::optional<std::string> baseURL) = 0;
  virtual awaitable<AIModelVerificationResult> verifyModel(AIProvider provider, std::string model,
                                                           std::optional<std::string> apiKey,
                                                           std::optional<std::string> baseURL) = 0;
  // By default the model check of the configuration's provider and model.
  virtual awaitable<AIModelVerificationResult> verifyModel(AIProviderConfig config, std::optional<std::string> apiKey,
                                                           std::optional<std::string> baseURL) {
    co_return co_await verifyModel(config.provider, config.selectedModel, std::move(apiKey), std::move(baseURL));
  }
};

}  // namespace parlix
