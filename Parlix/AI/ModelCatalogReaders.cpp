// The single-request model catalogues: the OpenAI-compatible list, OpenRouter, Ollama, xAI
// and Cerebras.
#include <nlohmann/json.hpp>

#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/CatalogValueReaders.h"
#include "Parlix/AI/DefaultAIProviderService.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Shared/AIEnhancement/AIEnhancementShortTextDetector.h"

namespace parlix {
namespace {

using V = CatalogValues;

const nlohmann::json* objectList(const nlohmann::json& reply, std::string_view key) {
  const auto* list = V::member(reply, key);
  if (!list || !list->is_array()) return nullptr;
  for (const auto& element : *list) {
    if (!element.is_object()) return nullptr;
  }
  return list;
}

std::optional<std::string> stringOr(const nlohmann::json& entry, std::string_view first, std::string_view second) {
  if (auto value = V::plainString(V::member(entry, first))) return value;
  return V::plainString(V::member(entry, second));
}

AIModelCatalogEntry genericEntry(const nlohmann::json& entry, std::string id) {
  const bool text = V::passesModelTypeFilter(entry) && AIModelCapability::isTextCapable(id);
  auto efforts = V::reasoningEfforts(entry, id, false);
  return AIModelCatalogEntry::make(std::move(id), V::plainString(V::member(entry, "name")), std::nullopt,
                                   V::catalogDate(V::firstPresent(entry, {"created", "created_at"})), text,
                                   V::catalogBool(V::member(entry, "deprecated")) == true, std::move(efforts));
}

// xAI's and Cerebras' model id: "id", else "name" without "models/", else "model".
std::optional<std::string> languageModelID(const nlohmann::json& entry) {
  if (auto id = V::plainString(V::member(entry, "id"))) return id;
  if (auto name = V::plainString(V::member(entry, "name"))) {
    if (name->starts_with("models/")) name->erase(0, 7);
    return name;
  }
  return V::plainString(V::member(entry, "model"));
}

std::vector<AIModelCatalogEntry> languageModelList(const nlohmann::json& reply, bool dropDeprecated) {
  std::vector<AIModelCatalogEntry> entries;
  const nlohmann::json* list = nullptr;
  for (std::string_view key : {"data", "models", "items"}) {
    if ((list = objectList(reply, key))) break;
  }
  if (!list) return entries;
  for (const auto& entry : *list) {
    auto id = languageModelID(entry);
    if (!id || !V::passesModelTypeFilter(entry) || !AIModelCapability::isTextCapable(*id)) continue;
    const bool deprecated = V::catalogBool(V::member(entry, "deprecated")) == true;
    if (dropDeprecated && deprecated) continue;
    entries.push_back(AIModelCatalogEntry::make(std::move(*id), stringOr(entry, "name", "display_name"), std::nullopt,
                                                V::catalogDate(V::firstPresent(entry, {"created", "created_at", "createdAt"})),
                                                true, dropDeprecated ? false : deprecated, std::nullopt));
  }
  V::sortIntoCatalogOrder(entries);
  return entries;
}

platform::HttpHeaders bearer(const std::string& key) { return {{"Authorization", "Bearer " + key}}; }

const std::string& requireKey(const std::optional<std::string>& key) {
  if (!key || key->empty()) throw AIProviderError::missingAPIKey();
  return *key;
}

}  // namespace

std::optional<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::parseOpenAICompatibleCatalog(
    const std::string& body) {
  const auto reply = nlohmann::json::parse(body, nullptr, false);
  const auto* data = objectList(reply, "data");
  if (!reply.is_object() || !data) return std::nullopt;
  std::vector<AIModelCatalogEntry> entries;
  for (const auto& entry : *data) {
    if (auto id = V::plainString(V::member(entry, "id"))) entries.push_back(genericEntry(entry, std::move(*id)));
  }
  V::sortIntoCatalogOrder(entries);
  return entries;
}

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchOpenAICompatibleCatalog(
    std::string url, std::optional<std::string> apiKey) {
  const std::string& key = requireKey(apiKey);
  const std::string body = co_await getChecked(std::move(url), bearer(key), std::chrono::seconds(10));
  auto entries = parseOpenAICompatibleCatalog(body);
  if (!entries) throw AIProviderError::invalidResponse();
  co_return std::move(*entries);
}

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchOpenRouterCatalog(
    std::optional<std::string> apiKey) {
  const std::string host = ProviderEndpoints::apiHost(AIProvider::openRouter);
  const bool withKey = apiKey && !apiKey->empty();
  std::string url = host + (withKey ? "/api/v1/models/user" : "/api/v1/models?output_modalities=text");
  platform::HttpHeaders headers;
  if (withKey) headers = bearer(*apiKey);
  const std::string body = co_await getChecked(std::move(url), std::move(headers), std::chrono::seconds(15));
  const auto reply = nlohmann::json::parse(body);
  std::vector<AIModelCatalogEntry> entries;
  if (const auto* data = objectList(reply, "data")) {
    for (const auto& entry : *data) {
      auto id = V::plainString(V::member(entry, "id"));
      if (!id || !AIModelCapability::isTextCapable(*id) || !V::passesModelTypeFilter(entry)) continue;
      auto efforts = V::reasoningEfforts(entry, *id, true);
      entries.push_back(AIModelCatalogEntry::make(std::move(*id), V::plainString(V::member(entry, "name")),
                                                  V::plainString(V::member(entry, "description")),
                                                  V::catalogDate(V::member(entry, "created")), true,
                                                  V::catalogBool(V::member(entry, "deprecated")) == true,
                                                  std::move(efforts)));
    }
  }
  V::sortIntoCatalogOrder(entries);
  co_return entries;
}

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchOllamaCatalog(
    std::optional<std::string> baseURL) {
  std::string url = baseURL.value_or("http://localhost:11434") + "/api/tags";
  const std::string body = co_await getChecked(std::move(url), platform::HttpHeaders(), std::chrono::seconds(5));
  const auto reply = nlohmann::json::parse(body);
  std::vector<AIModelCatalogEntry> entries;
  if (const auto* models = objectList(reply, "models")) {
    for (const auto& entry : *models) {
      auto name = V::plainString(V::member(entry, "name"));
      if (!name) continue;
      const bool text = AIModelCapability::isTextCapable(*name);
      entries.push_back(AIModelCatalogEntry::make(*name, *name, std::nullopt,
                                                  V::catalogDate(V::member(entry, "modified_at")), text, false,
                                                  std::nullopt));
    }
  }
  V::sortIntoCatalogOrder(entries);
  co_return entries;
}

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchXAICatalog(std::optional<std::string> apiKey) {
  const std::string& key = requireKey(apiKey);
  const std::string body = co_await getChecked(ProviderEndpoints::apiHost(AIProvider::xAI) + "/v1/language-models",
                                               bearer(key), std::chrono::seconds(10));
  co_return languageModelList(nlohmann::json::parse(body), false);
}

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchCerebrasCatalog(
    std::optional<std::string> apiKey) {
  const std::string& key = requireKey(apiKey);
  auto headers = bearer(key);
  headers.set("X-Cerebras-Version-Patch", "2");
  const std::string body = co_await getChecked(ProviderEndpoints::apiHost(AIProvider::cerebras) + "/v1/models",
                                               std::move(headers), std::chrono::seconds(10));
  co_return languageModelList(nlohmann::json::parse(body), true);
}

}  // namespace parlix
