// What the cloud recognition providers offer per engine: the models, what each declares
// it supports, and what a model supports once the engine's own defaults are applied.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Records/RecordCoding.h"

namespace parlix {

// What a model declares; an absent field is not declared. Values; any thread.
struct ASRModelCapabilityDeclaration {
  std::optional<bool> supportsStreaming;
  std::optional<bool> supportsBatch;
  std::optional<std::set<std::string>> supportedParameters;
  std::optional<std::set<std::string>> supportedLanguageCodes;
  std::optional<std::set<std::string>> supportedResponseFormats;
  std::optional<std::set<std::string>> supportedTimestampGranularities;

  // Each given set is normalised: elements trimmed and lower-cased, empty ones dropped.
  static ASRModelCapabilityDeclaration make(std::optional<bool> supportsStreaming, std::optional<bool> supportsBatch,
                                            std::optional<std::set<std::string>> supportedParameters = {},
                                            std::optional<std::set<std::string>> supportedLanguageCodes = {},
                                            std::optional<std::set<std::string>> supportedResponseFormats = {},
                                            std::optional<std::set<std::string>> supportedTimestampGranularities = {});
  static std::set<std::string> normalizedSet(const std::set<std::string>& values);

  bool operator==(const ASRModelCapabilityDeclaration&) const = default;
};

// One model of a provider. The identifier and display name are kept trimmed; an empty
// display name is absent.
struct ASRModelCatalogEntry {
  std::string id;
  std::optional<std::string> providerDisplayName;
  bool isDefault = false;
  bool isDeprecated = false;
  std::optional<ASRModelCapabilityDeclaration> capabilityDeclaration;

  static ASRModelCatalogEntry make(std::string id, std::optional<std::string> providerDisplayName = std::nullopt,
                                   bool isDefault = false, bool isDeprecated = false,
                                   std::optional<ASRModelCapabilityDeclaration> capabilityDeclaration = std::nullopt);

  bool operator==(const ASRModelCatalogEntry&) const = default;
};

// The list of one engine and when it was fetched.
struct ASRModelCatalogSnapshot {
  std::vector<ASRModelCatalogEntry> models;
  Date lastUpdated{};

  bool operator==(const ASRModelCatalogSnapshot&) const = default;
};

// Whether recognition context may travel to the model as a prompt, and to which providers.
struct ASRSTTContextRoute {
  enum class Kind { providerPrompt, none };
  Kind kind = Kind::none;
  std::set<std::string> providerSlugs;  // providerPrompt only

  static ASRSTTContextRoute providerPrompt(std::set<std::string> slugs) { return {Kind::providerPrompt, std::move(slugs)}; }
  static ASRSTTContextRoute noRoute() { return {}; }

  bool operator==(const ASRSTTContextRoute&) const = default;
};

// What a model of an engine supports after resolution. A value; any thread.
struct ASRResolvedModelCapabilities {
  bool supportsStreaming = false;
  bool supportsBatch = false;
  bool supportsLanguage = false;
  std::optional<std::set<std::string>> supportedLanguageCodes;  // absent: every code
  bool supportsTemperature = false;
  std::set<std::string> supportedResponseFormats;
  std::set<std::string> supportedTimestampGranularities;
  ASRSTTContextRoute contextRoute;

  // This base combined with a model's declaration.
  ASRResolvedModelCapabilities applying(const std::optional<ASRModelCapabilityDeclaration>& declaration) const;
  // The code to send, in ISO 639-1 form, when the model takes this language.
  std::optional<std::string> languageCode(const std::string& code) const;
  // The preferred format when supported, else "json", else the smallest supported one.
  std::optional<std::string> responseFormat(const std::optional<std::string>& preferred) const;

  bool operator==(const ASRResolvedModelCapabilities&) const = default;
};

// The cache-file forms (camelCase keys, absent fields left out). Reading is tolerant:
// an entry's display name may come from "name" and its declaration from "mode"; a blank
// id throws SharedError::decodingFailed("ASR model id must not be empty").
void to_json(nlohmann::json& j, const ASRModelCapabilityDeclaration& d);
void from_json(const nlohmann::json& j, ASRModelCapabilityDeclaration& d);
void to_json(nlohmann::json& j, const ASRModelCatalogEntry& e);
void from_json(const nlohmann::json& j, ASRModelCatalogEntry& e);
// Dates follow the enclosing DateCodingScope (ISO 8601 by default).
void to_json(nlohmann::json& j, const ASRModelCatalogSnapshot& s);
void from_json(const nlohmann::json& j, ASRModelCatalogSnapshot& s);

}  // namespace parlix
