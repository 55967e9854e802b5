// The cloud recognition models of each engine, kept in memory and in one cache file so
// that settings and recognition clients have a list at once, without the network.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Parlix/Settings/ASREngine.h"
#include "Parlix/Settings/ASRModelCatalogRecords.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

class ASRModelCatalogError : public Error {
 public:
  // A list to store held no usable entry.
  static ASRModelCatalogError invalidSnapshot() { return ASRModelCatalogError("invalidSnapshot"); }
  using Error::Error;
};

// Engine raw value -> model id -> declaration: the shape of the stored preferences'
// model capabilities.
using ASRDeclaredCapabilities = std::map<std::string, std::map<std::string, ASRModelCapabilityDeclaration>>;

// Lives on its queue. Public methods: any thread. The cache file is read once, at the
// first operation that needs it; afterwards the disk is touched only to store a list.
// Makes no network request: lists arrive through storeModels().
class ASRModelCatalog {
 public:
  static constexpr const char* kCacheFileName = "cloud_asr_model_catalogs.json";
  static constexpr const char* kLegacyOpenRouterFileName = "openrouter_asr_models.json";

  // `directory` is neither created nor read here.
  ASRModelCatalog(asio::any_io_executor executor, std::filesystem::path directory);

  // Every known list, with declarations filled in from `declared` for entries without one.
  awaitable<std::map<ASREngine, ASRModelCatalogSnapshot>> snapshots(std::optional<ASRDeclaredCapabilities> declared);
  // Replaces the engine's list in memory and in the file (all engines, one atomic write).
  // Throws ASRModelCatalogError::invalidSnapshot when no entry is usable, or the file
  // error; memory and file are then unchanged.
  awaitable<void> storeModels(std::vector<ASRModelCatalogEntry> models, ASREngine engine, Date lastUpdated);
  awaitable<std::optional<std::string>> defaultModelID(ASREngine engine);
  // The model to use (the given one trimmed, else the engine's default) and what it
  // supports; nothing for the on-device engines.
  using Resolution = std::pair<std::optional<std::string>, std::optional<ASRResolvedModelCapabilities>>;
  awaitable<Resolution> resolveModel(ASREngine engine, std::optional<std::string> modelID,
                                     std::optional<ASRDeclaredCapabilities> declared);

  // Stateless; any thread.
  static const std::vector<ASRModelCatalogEntry>& builtInModels(ASREngine engine);
  static std::optional<std::string> builtInDefaultModelID(ASREngine engine);
  static std::optional<std::string> defaultModelID(ASREngine engine, const std::optional<std::vector<ASRModelCatalogEntry>>& models);
  static std::optional<ASRResolvedModelCapabilities> baseCapabilities(ASREngine engine);
  // Trimmed, de-duplicated by identifier (the first wins), empty identifiers dropped.
  static std::vector<ASRModelCatalogEntry> sanitizedModels(const std::vector<ASRModelCatalogEntry>& models);

 private:
  awaitable<std::map<ASREngine, ASRModelCatalogSnapshot>> doSnapshots(std::optional<ASRDeclaredCapabilities> declared);
  awaitable<void> doStoreModels(std::vector<ASRModelCatalogEntry> models, ASREngine engine, Date lastUpdated);
  awaitable<std::optional<std::string>> doDefaultModelID(ASREngine engine);
  awaitable<Resolution> doResolveModel(ASREngine engine, std::optional<std::string> modelID,
                                       std::optional<ASRDeclaredCapabilities> declared);
  std::optional<std::string> knownDefaultModelID(ASREngine engine) const;  // On queue.
  void loadCacheIfNeeded();                                    // On queue.
  void migrateLegacyOpenRouterCache();                         // On queue.
  void applyDeclaredCapabilities(const std::optional<ASRDeclaredCapabilities>& declared);  // On queue.
  std::optional<ASRModelCapabilityDeclaration> declaration(const std::string& modelID, ASREngine engine,
                                                           const std::optional<ASRDeclaredCapabilities>& declared) const;

  SerialQueue queue_;
  std::filesystem::path cacheFile_;
  std::filesystem::path legacyOpenRouterFile_;
  std::map<ASREngine, ASRModelCatalogSnapshot> snapshotsByEngine_;
  bool didLoadCache_ = false;
};

}  // namespace parlix
