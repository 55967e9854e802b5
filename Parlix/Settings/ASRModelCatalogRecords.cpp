// Catalogue records: normalisation, capability resolution and the tolerant cache form.
#include "Parlix/Settings/ASRModelCatalogRecords.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/ASR/ASRLanguageMapper.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::string trimmed(std::string_view text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string value = trimmed(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::set<std::string>> normalizedOptional(const std::optional<std::set<std::string>>& values) {
  if (!values) return std::nullopt;
  return ASRModelCapabilityDeclaration::normalizedSet(*values);
}

// A key of the wrong type reads as absent.
std::optional<bool> lenientBool(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::set<std::string>> lenientSet(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return std::nullopt;
  std::set<std::string> out;
  for (const auto& element : *it) {
    if (!element.is_string()) return std::nullopt;
    out.insert(element.get<std::string>());
  }
  return ASRModelCapabilityDeclaration::normalizedSet(out);
}

std::optional<std::string> lenientString(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void putSet(nlohmann::json& j, const char* key, const std::optional<std::set<std::string>>& values) {
  if (values) j[key] = *values;
}

}  // namespace

std::set<std::string> ASRModelCapabilityDeclaration::normalizedSet(const std::set<std::string>& values) {
  std::set<std::string> out;
  for (const auto& value : values) {
    std::string normalized = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(value));
    if (!normalized.empty()) out.insert(std::move(normalized));
  }
  return out;
}

ASRModelCapabilityDeclaration ASRModelCapabilityDeclaration::make(
    std::optional<bool> supportsStreaming, std::optional<bool> supportsBatch,
    std::optional<std::set<std::string>> supportedParameters, std::optional<std::set<std::string>> supportedLanguageCodes,
    std::optional<std::set<std::string>> supportedResponseFormats,
    std::optional<std::set<std::string>> supportedTimestampGranularities) {
  return {supportsStreaming,
          supportsBatch,
          normalizedOptional(supportedParameters),
          normalizedOptional(supportedLanguageCodes),
          normalizedOptional(supportedResponseFormats),
          normalizedOptional(supportedTimestampGranularities)};
}

ASRModelCatalogEntry ASRModelCatalogEntry::make(std::string id, std::optional<std::string> providerDisplayName,
                                                bool isDefault, bool isDeprecated,
                                                std::optional<ASRModelCapabilityDeclaration> capabilityDeclaration) {
  return {trimmed(id), nonEmptyTrimmed(providerDisplayName), isDefault, isDeprecated, std::move(capabilityDeclaration)};
}

ASRResolvedModelCapabilities ASRResolvedModelCapabilities::applying(
    const std::optional<ASRModelCapabilityDeclaration>& declaration) const {
  if (!declaration) return *this;
  const auto& d = *declaration;
  const auto& p = d.supportedParameters;
  const auto has = [&](std::string_view name) { return p->count(std::string(name)) > 0; };
  ASRResolvedModelCapabilities out = *this;
  out.supportsStreaming = d.supportsStreaming.value_or(supportsStreaming);
  out.supportsBatch = d.supportsBatch.value_or(supportsBatch);
  if (d.supportedLanguageCodes) {
    out.supportsLanguage = true;
  } else if (p) {
    out.supportsLanguage = has("language") || has("language_code") || has("language_hints");
  }
  out.supportedLanguageCodes = d.supportedLanguageCodes ? d.supportedLanguageCodes : supportedLanguageCodes;
  if (p) out.supportsTemperature = has("temperature");
  if (d.supportedResponseFormats) {
    out.supportedResponseFormats = *d.supportedResponseFormats;
  } else if (p) {
    out.supportedResponseFormats = has("response_format")
                                       ? (supportedResponseFormats.empty() ? std::set<std::string>{"json"}
                                                                           : supportedResponseFormats)
                                       : std::set<std::string>{};
  }
  if (d.supportedTimestampGranularities) {
    out.supportedTimestampGranularities = *d.supportedTimestampGranularities;
  } else if (p && !has("timestamp_granularities") && !has("timestamp_granularities[]")) {
    out.supportedTimestampGranularities.clear();
  }
  if (p && !has("prompt")) out.contextRoute = ASRSTTContextRoute::noRoute();
  return out;
}

std::optional<std::string> ASRResolvedModelCapabilities::languageCode(const std::string& code) const {
  if (!supportsLanguage) return std::nullopt;
  std::string normalized = trimmed(code);
  std::replace(normalized.begin(), normalized.end(), '_', '-');
  normalized = UnicodeText::lowercased(normalized);
  if (normalized.empty()) return std::nullopt;
  std::string base;
  for (std::size_t start = 0; start <= normalized.size();) {
    const auto dash = normalized.find('-', start);
    std::string part = normalized.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    if (!part.empty()) {
      base = part;
      break;
    }
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  bool accepted = !supportedLanguageCodes || supportedLanguageCodes->count(normalized) > 0 ||
                  (!base.empty() && supportedLanguageCodes->count(base) > 0);
  if (!accepted && !base.empty()) {
    const std::string prefix = base + "-";
    accepted = std::any_of(supportedLanguageCodes->begin(), supportedLanguageCodes->end(),
                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
  if (!accepted) return std::nullopt;
  return ASRLanguageMapper::convert(normalized, LanguageCodeFormat::iso639_1);
}

std::optional<std::string> ASRResolvedModelCapabilities::responseFormat(const std::optional<std::string>& preferred) const {
  if (supportedResponseFormats.empty()) return std::nullopt;
  if (preferred) {
    std::string wanted = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(*preferred));
    if (supportedResponseFormats.count(wanted)) return wanted;
  }
  if (supportedResponseFormats.count("json")) return std::string("json");
  return *supportedResponseFormats.begin();
}

void to_json(nlohmann::json& j, const ASRModelCapabilityDeclaration& d) {
  j = nlohmann::json::object();
  putOptional(j, "supportsStreaming", d.supportsStreaming);
  putOptional(j, "supportsBatch", d.supportsBatch);
  putSet(j, "supportedParameters", d.supportedParameters);
  putSet(j, "supportedLanguageCodes", d.supportedLanguageCodes);
  putSet(j, "supportedResponseFormats", d.supportedResponseFormats);
  putSet(j, "supportedTimestampGranularities", d.supportedTimestampGranularities);
}

void from_json(const nlohmann::json& j, ASRModelCapabilityDeclaration& d) {
  if (!j.is_object()) throw SharedError::decodingFailed("ASRModelCapabilityDeclaration: expected an object");
  d.supportsStreaming = lenientBool(j, "supportsStreaming");
  d.supportsBatch = lenientBool(j, "supportsBatch");
  d.supportedParameters = lenientSet(j, "supportedParameters");
  d.supportedLanguageCodes = lenientSet(j, "supportedLanguageCodes");
  d.supportedResponseFormats = lenientSet(j, "supportedResponseFormats");
  d.supportedTimestampGranularities = lenientSet(j, "supportedTimestampGranularities");
}

void to_json(nlohmann::json& j, const ASRModelCatalogEntry& e) {
  j = nlohmann::json::object();
  j["id"] = e.id;
  putOptional(j, "providerDisplayName", e.providerDisplayName);
  j["isDefault"] = e.isDefault;
  j["isDeprecated"] = e.isDeprecated;
  putOptional(j, "capabilityDeclaration", e.capabilityDeclaration);
}

void from_json(const nlohmann::json& j, ASRModelCatalogEntry& e) {
  const std::string id = trimmed(requiredField<std::string>(j, "id"));
  if (id.empty()) throw SharedError::decodingFailed("ASR model id must not be empty");
  auto name = lenientString(j, "providerDisplayName");
  if (!name) name = lenientString(j, "name");
  std::optional<ASRModelCapabilityDeclaration> declaration;
  if (const auto it = j.find("capabilityDeclaration"); it != j.end() && it->is_object()) {
    declaration = it->get<ASRModelCapabilityDeclaration>();
  } else if (auto mode = lenientString(j, "mode")) {
    const std::string lowered = UnicodeText::lowercased(*mode);
    if (lowered == "realtime") declaration = ASRModelCapabilityDeclaration::make(true, false);
    if (lowered == "batch") declaration = ASRModelCapabilityDeclaration::make(false, true);
  }
  e = ASRModelCatalogEntry::make(id, name, lenientBool(j, "isDefault").value_or(false),
                                 lenientBool(j, "isDeprecated").value_or(false), declaration);
}

void to_json(nlohmann::json& j, const ASRModelCatalogSnapshot& s) {
  j = nlohmann::json::object();
  j["models"] = s.models;
  j["lastUpdated"] = dateToJson(s.lastUpdated);
}

void from_json(const nlohmann::json& j, ASRModelCatalogSnapshot& s) {
  s.models = requiredField<std::vector<ASRModelCatalogEntry>>(j, "models");
  s.lastUpdated = requiredDate(j, "lastUpdated");
}

}  // namespace parlix
