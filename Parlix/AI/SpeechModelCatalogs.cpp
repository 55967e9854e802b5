// The model lists of the cloud speech engines that work with the user's own key.
#include <nlohmann/json.hpp>

#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/CatalogValueReaders.h"
#include "Parlix/AI/DefaultAIProviderService.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using V = CatalogValues;

std::vector<nlohmann::json> objectsOf(const nlohmann::json* list) {
  std::vector<nlohmann::json> objects;
  if (!list || !list->is_array()) return objects;
  for (const auto& element : *list) {
    if (!element.is_object()) return {};
    objects.push_back(element);
  }
  return objects;
}

std::optional<std::set<std::string>> normalized(std::optional<std::set<std::string>> values) {
  if (!values) return std::nullopt;
  return ASRModelCapabilityDeclaration::normalizedSet(*values);
}

std::vector<ASRModelCatalogEntry> deduplicatedByID(std::vector<ASRModelCatalogEntry> entries) {
  std::vector<ASRModelCatalogEntry> out;
  std::set<std::string> seen;
  for (auto& entry : entries) {
    if (seen.insert(entry.id).second) out.push_back(std::move(entry));
  }
  return out;
}

ASRModelCatalogEntry entry(std::string id, std::optional<std::string> name, const nlohmann::json& object,
                           std::optional<ASRModelCapabilityDeclaration> declaration) {
  ASRModelCatalogEntry e;
  e.id = std::move(id);
  e.providerDisplayName = std::move(name);
  e.isDefault = V::catalogIsDefault(object);
  e.isDeprecated = V::catalogIsDeprecated(object);
  e.capabilityDeclaration = std::move(declaration);
  return e;
}

ASRModelCapabilityDeclaration declaration(std::optional<bool> streaming, std::optional<bool> batch) {
  ASRModelCapabilityDeclaration d;
  d.supportsStreaming = streaming;
  d.supportsBatch = batch;
  return d;
}

}  // namespace

awaitable<std::vector<ASRModelCatalogEntry>> DefaultAIProviderService::fetchASRModelCatalog(
    ASREngine engine, std::optional<std::string> apiKey) {
  switch (engine) {
    case ASREngine::groq: co_return co_await fetchGroqTranscriptionModels(std::move(apiKey));
    case ASREngine::elevenLabs: co_return co_await fetchElevenLabsModels(std::move(apiKey));
    case ASREngine::deepgram: co_return co_await fetchDeepgramModels(std::move(apiKey));
    case ASREngine::soniox: co_return co_await fetchSonioxModels(std::move(apiKey));
    case ASREngine::openRouter: co_return co_await fetchOpenRouterTranscriptionModels(std::move(apiKey));
    default: co_return std::vector<ASRModelCatalogEntry>{};
  }
}

awaitable<std::vector<ASRModelCatalogEntry>> DefaultAIProviderService::fetchDeepgramModels(
    std::optional<std::string> apiKey) {
  platform::HttpHeaders headers;
  if (apiKey && !apiKey->empty()) headers.set("Authorization", "Token " + *apiKey);
  std::string url = ProviderEndpoints::speechHost("deepgram") + "/v1/models";
  const auto reply = co_await fetchCatalogJSON(std::move(url), std::move(headers));
  std::vector<ASRModelCatalogEntry> entries;
  for (const auto& object : objectsOf(V::member(reply, "stt"))) {
    auto id = V::catalogString(V::firstPresent(object, {"name", "canonical_name"}));
    if (!id) continue;
    auto d = declaration(V::catalogBool(V::member(object, "streaming")), V::catalogBool(V::member(object, "batch")));
    d.supportedLanguageCodes = normalized(V::catalogStringSet(V::member(object, "languages")));
    entries.push_back(entry(std::move(*id), V::catalogString(V::firstPresent(object, {"canonical_name", "name"})),
                            object, std::move(d)));
  }
  co_return deduplicatedByID(std::move(entries));
}

awaitable<std::vector<ASRModelCatalogEntry>> DefaultAIProviderService::fetchSonioxModels(
    std::optional<std::string> apiKey) {
  if (!apiKey || apiKey->empty()) throw AIProviderError::missingAPIKey();
  platform::HttpHeaders headers{{"Authorization", "Bearer " + *apiKey}};
  std::string url = ProviderEndpoints::speechHost("soniox") + "/v1/models";
  const auto reply = co_await fetchCatalogJSON(std::move(url), std::move(headers));
  std::vector<ASRModelCatalogEntry> entries;
  for (const auto& object : objectsOf(V::member(reply, "models"))) {
    auto id = V::catalogString(V::member(object, "id"));
    if (!id) continue;
    std::optional<bool> streaming;
    std::optional<bool> batch;
    if (auto mode = V::catalogString(V::member(object, "transcription_mode"))) {
      const std::string m = UnicodeText::lowercased(*mode);
      if (m == "real_time") {
        streaming = true;
        batch = false;
      } else if (m == "async" || m == "batch") {
        streaming = false;
        batch = true;
      }
    }
    auto d = declaration(streaming, batch);
    d.supportedLanguageCodes = normalized(V::catalogLanguageCodes(V::member(object, "languages")));
    entries.push_back(entry(std::move(*id), V::catalogString(V::member(object, "name")), object, std::move(d)));
  }
  co_return deduplicatedByID(std::move(entries));
}

awaitable<std::vector<ASRModelCatalogEntry>> DefaultAIProviderService::fetchGroqTranscriptionModels(
    std::optional<std::string> apiKey) {
  std::string url = ProviderEndpoints::apiHost(AIProvider::groq) + "/openai/v1/models";
  const auto models = co_await fetchOpenAICompatibleCatalog(std::move(url), std::move(apiKey));
  std::vector<ASRModelCatalogEntry> entries;
  for (const auto& model : models) {
    if (UnicodeText::lowercased(model.id).find("whisper") == std::string::npos) continue;
    ASRModelCatalogEntry e;
    e.id = std::string(UnicodeText::trimmingWhitespaceAndNewlines(model.id));
    if (model.displayName) {
      std::string name(UnicodeText::trimmingWhitespaceAndNewlines(*model.displayName));
      if (!name.empty()) e.providerDisplayName = std::move(name);
    }
    e.isDeprecated = model.isDeprecated;
    entries.push_back(std::move(e));
  }
  co_return deduplicatedByID(std::move(entries));
}

awaitable<std::vector<ASRModelCatalogEntry>> DefaultAIProviderService::fetchElevenLabsModels(
    std::optional<std::string> apiKey) {
  platform::HttpHeaders headers;
  if (apiKey && !apiKey->empty()) headers.set("xi-api-key", *apiKey);
  std::string url = ProviderEndpoints::speechHost("elevenLabs") + "/v1/models";
  const auto reply = co_await fetchCatalogJSON(std::move(url), std::move(headers));
  std::vector<ASRModelCatalogEntry> entries;
  for (const auto& object : objectsOf(&reply)) {
    auto id = V::catalogString(V::member(object, "model_id"));
    if (!id || UnicodeText::lowercased(*id).find("scribe") == std::string::npos) continue;
    auto d = declaration(V::catalogBool(V::member(object, "supports_streaming")),
                         V::catalogBool(V::member(object, "supports_batch")));
    d.supportedLanguageCodes = normalized(V::catalogLanguageCodes(V::member(object, "languages")));
    entries.push_back(entry(std::move(*id), V::catalogString(V::member(object, "name")), object, std::move(d)));
  }
  co_return deduplicatedByID(std::move(entries));
}

awaitable<std::vector<ASRModelCatalogEntry>> DefaultAIProviderService::fetchOpenRouterTranscriptionModels(
    std::optional<std::string> apiKey) {
  platform::HttpHeaders headers;
  if (apiKey && !apiKey->empty()) headers.set("Authorization", "Bearer " + *apiKey);
  std::string url = ProviderEndpoints::apiHost(AIProvider::openRouter) +
                    "/api/v1/models?sort=most-popular&output_modalities=transcription";
  const auto reply = co_await fetchCatalogJSON(std::move(url), std::move(headers));
  std::vector<ASRModelCatalogEntry> entries;
  for (const auto& object : objectsOf(V::member(reply, "data"))) {
    auto id = V::catalogString(V::member(object, "id"));
    if (!id) continue;
    auto d = declaration(V::catalogBool(V::firstPresent(object, {"streaming", "supports_streaming"})),
                         V::catalogBool(V::firstPresent(object, {"batch", "supports_batch"})));
    d.supportedParameters = normalized(V::catalogStringSet(V::member(object, "supported_parameters")));
    d.supportedLanguageCodes = normalized(V::catalogStringSet(V::firstPresent(object, {"supported_languages", "languages"})));
    d.supportedResponseFormats =
        normalized(V::catalogStringSet(V::firstPresent(object, {"supported_response_formats", "response_formats"})));
    d.supportedTimestampGranularities = normalized(V::catalogStringSet(
        V::firstPresent(object, {"supported_timestamp_granularities", "timestamp_granularities"})));
    entries.push_back(entry(std::move(*id), V::catalogString(V::member(object, "name")), object, std::move(d)));
  }
  co_return deduplicatedByID(std::move(entries));
}

}  // namespace parlix
