// The model catalogue disk cache.
#include "Parlix/AI/AIModelCatalogCache.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/Paths/AtomicFile.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/CodableHelpers.h"

namespace parlix {
namespace {

std::vector<std::string> visibleModels(const std::vector<std::string>& models, AIProvider provider) {
  std::vector<std::string> kept;
  for (const auto& model : models) {
    if (!AIProviders::isBlockedModel(model, provider)) kept.push_back(model);
  }
  return kept;
}

std::map<std::string, std::string> restricted(const std::map<std::string, std::string>& descriptions,
                                              const std::vector<std::string>& models) {
  std::map<std::string, std::string> kept;
  for (const auto& [id, text] : descriptions) {
    if (std::find(models.begin(), models.end(), id) != models.end()) kept.emplace(id, text);
  }
  return kept;
}

// Strict decoding of the whole envelope: any damage makes the file unusable.
std::optional<std::map<std::string, AIModelCatalogCacheEntry>> decode(const std::string& bytes) {
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto catalogs = json.find("catalogs");
  if (catalogs == json.end() || !catalogs->is_object()) return std::nullopt;
  std::map<std::string, AIModelCatalogCacheEntry> out;
  for (const auto& [key, value] : catalogs->items()) {
    if (!value.is_object()) return std::nullopt;
    const auto models = value.find("models");
    const auto updated = value.find("lastUpdated");
    if (models == value.end() || !models->is_array() || updated == value.end() || !updated->is_string()) {
      return std::nullopt;
    }
    AIModelCatalogCacheEntry entry;
    for (const auto& model : *models) {
      if (!model.is_string()) return std::nullopt;
      entry.models.push_back(model.get<std::string>());
    }
    const auto date = CodableHelpers::parseIso8601(updated->get_ref<const std::string&>());
    if (!date) return std::nullopt;
    entry.lastUpdated = *date;
    if (const auto descriptions = value.find("descriptions"); descriptions != value.end()) {
      if (!descriptions->is_object()) return std::nullopt;
      std::map<std::string, std::string> map;
      for (const auto& [id, text] : descriptions->items()) {
        if (!text.is_string()) return std::nullopt;
        map.emplace(id, text.get<std::string>());
      }
      entry.descriptions = std::move(map);
    }
    out.emplace(key, std::move(entry));
  }
  return out;
}

}  // namespace

std::filesystem::path AIModelCatalogCache::applicationSupportDirectory() {
  const auto folder = platform::Paths::dataHome();
  std::error_code ignored;  // a folder that cannot be made shows as a missing file
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::filesystem::path AIModelCatalogCache::file() { return applicationSupportDirectory() / "ai_model_catalogs.json"; }

std::map<AIProvider, AIModelCatalogCacheEntry> AIModelCatalogCache::load() {
  std::map<AIProvider, AIModelCatalogCacheEntry> out;
  std::optional<std::string> bytes;
  try {
    bytes = platform::AtomicFile::read(file());
  } catch (const std::exception&) {
    return out;  // unreadable: as if there were no cache
  }
  if (!bytes) return out;
  const auto catalogs = decode(*bytes);
  if (!catalogs) return out;
  for (const auto& [key, stored] : *catalogs) {
    const auto provider = AIProviders::fromRawValue(key);
    if (!provider) continue;
    AIModelCatalogCacheEntry entry;
    entry.models = visibleModels(stored.models, *provider);
    if (entry.models.empty()) continue;
    entry.lastUpdated = stored.lastUpdated;
    if (stored.descriptions) entry.descriptions = restricted(*stored.descriptions, entry.models);
    out.emplace(*provider, std::move(entry));
  }
  return out;
}

void AIModelCatalogCache::store(const std::vector<std::string>& models,
                                const std::map<std::string, std::string>& descriptions, AIProvider provider,
                                Date lastUpdated) {
  const auto kept = visibleModels(models, provider);
  if (kept.empty()) return;
  const auto keptDescriptions = restricted(descriptions, kept);
  auto current = load();
  if (const auto it = current.find(provider); it != current.end()) {
    if (it->second.models == kept && it->second.descriptions == keptDescriptions) return;
  }
  current[provider] = AIModelCatalogCacheEntry{kept, lastUpdated, keptDescriptions};
  nlohmann::json catalogs = nlohmann::json::object();
  for (const auto& [p, entry] : current) {
    nlohmann::json value = {{"models", entry.models}, {"lastUpdated", CodableHelpers::iso8601(entry.lastUpdated)}};
    if (entry.descriptions) value["descriptions"] = *entry.descriptions;
    catalogs[std::string(AIProviders::rawValue(p))] = std::move(value);
  }
  const nlohmann::json envelope = {{"catalogs", std::move(catalogs)}};
  try {
    platform::AtomicFile::write(file(), envelope.dump(2));
  } catch (const std::exception&) {
    // The old file, if any, stays; the next fetch stores the list again.
  }
}

}  // namespace parlix
