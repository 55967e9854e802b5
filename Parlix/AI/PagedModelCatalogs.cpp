// The paged model catalogues of Anthropic, Gemini and Cloudflare.
#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/CatalogValueReaders.h"
#include "Parlix/AI/DefaultAIProviderService.h"
#include "Parlix/AI/ProviderBaseURLs.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Platform/Net/Url.h"
#include "Shared/AIEnhancement/AIEnhancementShortTextDetector.h"

namespace parlix {
namespace {

using V = CatalogValues;

constexpr int kCloudflareLastPage = 1000;

const std::string& requireKey(const std::optional<std::string>& key) {
  if (!key || key->empty()) throw AIProviderError::missingAPIKey();
  return *key;
}

// The objects of the list `key` of an object reply; nothing for another shape.
std::optional<std::vector<nlohmann::json>> pageObjects(const nlohmann::json& reply, std::string_view key) {
  const auto* list = V::member(reply, key);
  if (!reply.is_object() || !list || !list->is_array()) return std::nullopt;
  std::vector<nlohmann::json> objects;
  for (const auto& element : *list) {
    if (!element.is_object()) return std::nullopt;
    objects.push_back(element);
  }
  return objects;
}

std::optional<std::string> stringOr(const nlohmann::json& entry, std::string_view first, std::string_view second) {
  if (auto value = V::plainString(V::member(entry, first))) return value;
  return V::plainString(V::member(entry, second));
}

}  // namespace

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchAnthropicCatalog(
    std::optional<std::string> apiKey) {
  const std::string key = requireKey(apiKey);
  const std::string base = ProviderEndpoints::apiHost(AIProvider::anthropic) + "/v1/models?limit=1000";
  std::vector<nlohmann::json> collected;
  std::optional<std::string> cursor;
  for (;;) {
    std::string url = cursor ? base + "&after_id=" + platform::percentEncode(*cursor) : base;
    platform::HttpHeaders headers{{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
    const std::string body = co_await getChecked(std::move(url), std::move(headers), std::chrono::seconds(10));
    const auto reply = nlohmann::json::parse(body);
    auto objects = pageObjects(reply, "data");
    if (!objects) throw AIProviderError::invalidResponse();
    collected.insert(collected.end(), objects->begin(), objects->end());
    if (V::catalogBool(V::member(reply, "has_more")) != true) break;
    auto next = V::catalogString(V::member(reply, "last_id"));
    // A server that repeats its cursor would page forever.
    if (!next || next == cursor) throw AIProviderError::invalidResponse();
    cursor = std::move(next);
  }
  std::vector<AIModelCatalogEntry> entries;
  for (const auto& entry : collected) {
    auto id = V::plainString(V::member(entry, "id"));
    if (!id) continue;
    const bool text = AIModelCapability::isTextCapable(*id);
    entries.push_back(AIModelCatalogEntry::make(std::move(*id), stringOr(entry, "display_name", "name"), std::nullopt,
                                                V::catalogDate(V::firstPresent(entry, {"created_at", "created"})), text,
                                                V::catalogBool(V::member(entry, "deprecated")) == true, std::nullopt));
  }
  V::sortIntoCatalogOrder(entries);
  co_return entries;
}

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchGeminiCatalog(
    std::optional<std::string> apiKey) {
  const std::string key = requireKey(apiKey);
  // The key goes in a header: in the query it would end up in logs and error texts.
  const std::string base = ProviderEndpoints::apiHost(AIProvider::gemini) + "/v1beta/models?pageSize=1000";
  std::vector<nlohmann::json> collected;
  std::optional<std::string> token;
  for (;;) {
    std::string url = token ? base + "&pageToken=" + platform::percentEncode(*token) : base;
    platform::HttpHeaders headers{{"x-goog-api-key", key}};
    const std::string body = co_await getChecked(std::move(url), std::move(headers), std::chrono::seconds(10));
    const auto reply = nlohmann::json::parse(body);
    auto objects = reply.is_object() && !reply.empty() ? pageObjects(reply, "models") : std::nullopt;
    if (!objects) throw AIProviderError::invalidResponse();
    collected.insert(collected.end(), objects->begin(), objects->end());
    auto next = V::catalogString(V::member(reply, "nextPageToken"));
    if (!next) break;
    if (next == token) throw AIProviderError::invalidResponse();
    token = std::move(next);
  }
  std::vector<AIModelCatalogEntry> entries;
  for (const auto& entry : collected) {
    auto name = V::plainString(V::member(entry, "name"));
    const auto* methods = V::member(entry, "supportedGenerationMethods");
    if (!name || !methods || !methods->is_array()) continue;
    if (!std::all_of(methods->begin(), methods->end(), [](const auto& m) { return m.is_string(); })) continue;
    if (std::find(methods->begin(), methods->end(), "generateContent") == methods->end()) continue;
    std::string id = name->starts_with("models/") ? name->substr(7) : *name;
    const bool text = AIModelCapability::isTextCapable(id);
    entries.push_back(AIModelCatalogEntry::make(
        std::move(id), V::plainString(V::member(entry, "displayName")), V::plainString(V::member(entry, "description")),
        V::catalogDate(V::firstPresent(entry, {"createTime", "created_at", "created"})), text,
        V::catalogBool(V::member(entry, "deprecated")) == true, std::nullopt));
  }
  V::sortIntoCatalogOrder(entries);
  co_return entries;
}

std::string DefaultAIProviderService::cloudflareSearchURL(const std::string& accountRoot, int page) {
  std::string root = accountRoot;
  while (root.ends_with('/')) root.pop_back();
  const auto slash = root.rfind('/');
  const auto schemeEnd = root.find("://");
  if (slash != std::string::npos && schemeEnd != std::string::npos && slash > schemeEnd + 2) {
    std::string last = root.substr(slash + 1);
    std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return std::tolower(c); });
    if (last == "v1") root.erase(slash);
  }
  return root + "/models/search?task=Text%20Generation&include_deprecated=false&per_page=50&page=" +
         std::to_string(page);
}

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchCloudflareCatalog(
    std::optional<std::string> apiKey, std::optional<std::string> baseURL) {
  requireKey(apiKey);
  auto root = ProviderBaseURLs::cloudflareAccountRoot(baseURL);
  if (!root) throw AIProviderError::invalidURL();
  co_return co_await fetchCloudflareModelPages(std::move(apiKey), std::move(*root));
}

awaitable<std::vector<AIModelCatalogEntry>> DefaultAIProviderService::fetchCloudflareModelPages(
    std::optional<std::string> apiKey, std::string accountRoot) {
  const std::string key = requireKey(apiKey);
  std::map<std::string, AIModelCatalogEntry> byID;
  std::set<std::string> signatures;
  for (int page = 1;; ++page) {
    std::string url = cloudflareSearchURL(accountRoot, page);
    platform::HttpHeaders headers{{"Authorization", "Bearer " + key}};
    const std::string body = co_await getChecked(std::move(url), std::move(headers), std::chrono::seconds(10));
    const auto reply = nlohmann::json::parse(body);
    const auto* success = V::member(reply, "success");
    auto items = pageObjects(reply, "result");
    if (!success || !success->is_boolean() || !success->get<bool>() || !items) throw AIProviderError::invalidResponse();
    if (items->empty()) break;
    std::vector<std::string> names;
    for (const auto& item : *items) {
      if (auto name = V::catalogString(V::member(item, "name"))) names.push_back(*name);
    }
    if (names.empty()) throw AIProviderError::invalidResponse();
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::string signature;
    for (const auto& name : sorted) {
      if (!signature.empty()) signature.push_back('\0');
      signature += name;
    }
    // A server that hands out the same page for every number is done after the first.
    if (!signatures.insert(signature).second) break;
    for (const auto& item : *items) {
      auto id = V::catalogString(V::member(item, "name"));
      if (!id) continue;
      auto display = stringOr(item, "display_name", "name");
      byID.insert_or_assign(*id, AIModelCatalogEntry::make(*id, std::move(display), std::nullopt,
                                                           V::catalogDate(V::firstPresent(item, {"created", "created_at"})),
                                                           true, V::catalogBool(V::member(item, "deprecated")) == true,
                                                           std::nullopt));
    }
    const auto* info = V::member(reply, "result_info");
    const auto* totalPages = info ? V::member(*info, "total_pages") : nullptr;
    if (totalPages && totalPages->is_number() && totalPages->get<double>() >= 1 && page >= totalPages->get<double>()) {
      break;
    }
    if (page == kCloudflareLastPage) throw AIProviderError::invalidResponse();
  }
  std::vector<AIModelCatalogEntry> entries;
  for (auto& [id, entry] : byID) entries.push_back(std::move(entry));
  V::sortIntoCatalogOrder(entries);
  co_return entries;
}

}  // namespace parlix
