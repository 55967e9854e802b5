// The language-model catalogues the settings fetched, kept on disk per provider so that
// the next start can offer them without asking the providers again.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Parlix/Settings/AIProvider.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// The cached catalogue of one provider. A value; any thread.
struct AIModelCatalogCacheEntry {
  std::vector<std::string> models;  // as fetched, in the provider's order
  Date lastUpdated{};               // when the list last changed
  std::optional<std::map<std::string, std::string>> descriptions;  // only ids in `models`
  bool operator==(const AIModelCatalogCacheEntry&) const = default;
};

// The three load states of a dynamically fetched model list.
enum class DynamicModelLoadState { idle, loading, loaded };

// "ai_model_catalogs.json" in the app's data folder: {"catalogs": {<provider raw value>:
// {"descriptions", "lastUpdated", "models"}}}, indented, keys sorted, ISO 8601 dates.
// Stateless free operations; callers serialise them (the settings call them on the main
// thread). Nothing is ever thrown, logged or reported: an unusable file reads as empty,
// a failed write leaves the old file.
struct AIModelCatalogCache {
  // The folder, made when missing.
  static std::filesystem::path applicationSupportDirectory();
  static std::filesystem::path file();
  // Hidden models, entries of unknown providers and empty lists are left out.
  static std::map<AIProvider, AIModelCatalogCacheEntry> load();
  // Writes the provider's list unless nothing of it is left after dropping hidden
  // models, or the stored entry already holds these models and descriptions.
  static void store(const std::vector<std::string>& models, const std::map<std::string, std::string>& descriptions,
                    AIProvider provider, Date lastUpdated);
};

}  // namespace parlix
