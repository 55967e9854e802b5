// The cloud model catalogue: tolerant cache reading, atomic stores, default models and
// capability resolution.
#include "Parlix/Settings/ASRModelCatalog.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Paths/AtomicFile.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

ASRModelCatalogEntry builtIn(const char* id, bool isDefault, std::optional<bool> streaming = std::nullopt,
                             std::optional<bool> batch = std::nullopt) {
  std::optional<ASRModelCapabilityDeclaration> declaration;
  if (streaming || batch) declaration = ASRModelCapabilityDeclaration::make(streaming, batch);
  return ASRModelCatalogEntry::make(id, std::nullopt, isDefault, false, declaration);
}

std::map<std::string, ASRModelCatalogSnapshot> parseEnvelope(const std::string& bytes) {
  const auto json = nlohmann::json::parse(bytes);
  const auto it = json.find("catalogs");
  if (!json.is_object() || it == json.end() || !it->is_object()) {
    throw SharedError::decodingFailed("ASRModelCatalogCacheEnvelope: missing \"catalogs\"");
  }
  std::map<std::string, ASRModelCatalogSnapshot> out;
  for (const auto& [key, value] : it->items()) out.emplace(key, value.get<ASRModelCatalogSnapshot>());
  return out;
}

}  // namespace

ASRModelCatalog::ASRModelCatalog(asio::any_io_executor executor, fs::path directory)
    : queue_(std::move(executor), "com.tovan.parlix.asr-model-catalog"),
      cacheFile_(directory / kCacheFileName),
      legacyOpenRouterFile_(directory / kLegacyOpenRouterFileName) {}

std::vector<ASRModelCatalogEntry> ASRModelCatalog::sanitizedModels(const std::vector<ASRModelCatalogEntry>& models) {
  std::vector<ASRModelCatalogEntry> out;
  for (const auto& model : models) {
    auto entry = ASRModelCatalogEntry::make(model.id, model.providerDisplayName, model.isDefault, model.isDeprecated,
                                            model.capabilityDeclaration);
    if (entry.id.empty()) continue;
    bool seen = false;
    for (const auto& kept : out) seen = seen || kept.id == entry.id;
    if (!seen) out.push_back(std::move(entry));
  }
  return out;
}

void ASRModelCatalog::loadCacheIfNeeded() {
  if (didLoadCache_) return;
  didLoadCache_ = true;
  try {
    const auto bytes = platform::AtomicFile::read(cacheFile_);
    if (!bytes) {
      migrateLegacyOpenRouterCache();
      return;
    }
    std::map<ASREngine, ASRModelCatalogSnapshot> loaded;
    for (auto& [key, snapshot] : parseEnvelope(*bytes)) {
      const auto engine = ASREngines::fromRawValue(key);
      if (!engine) continue;
      auto models = sanitizedModels(snapshot.models);
      if (models.empty()) continue;
      loaded[*engine] = {std::move(models), snapshot.lastUpdated};
    }
    snapshotsByEngine_ = std::move(loaded);
  } catch (const std::exception& e) {
    snapshotsByEngine_.clear();
    AppLogger::app().warning(fmt::format("[ASR-CATALOG] cache_load_failed error={}", e.what()));
  }
}

void ASRModelCatalog::migrateLegacyOpenRouterCache() {
  try {
    const auto bytes = platform::AtomicFile::read(legacyOpenRouterFile_);
    if (!bytes) return;
    const auto snapshot = nlohmann::json::parse(*bytes).get<ASRModelCatalogSnapshot>();
    auto models = sanitizedModels(snapshot.models);
    if (!models.empty()) snapshotsByEngine_[ASREngine::openRouter] = {std::move(models), snapshot.lastUpdated};
  } catch (const std::exception&) {
    // An unreadable legacy list is simply not taken over.
  }
}

void ASRModelCatalog::applyDeclaredCapabilities(const std::optional<ASRDeclaredCapabilities>& declared) {
  if (!declared) return;
  for (auto& [engine, snapshot] : snapshotsByEngine_) {
    const auto byModel = declared->find(std::string(ASREngines::rawValue(engine)));
    if (byModel == declared->end()) continue;
    for (auto& entry : snapshot.models) {
      if (entry.capabilityDeclaration) continue;
      const auto found = byModel->second.find(entry.id);
      if (found == byModel->second.end()) continue;
      entry = ASRModelCatalogEntry::make(entry.id, entry.providerDisplayName, entry.isDefault, entry.isDeprecated,
                                         found->second);
    }
  }
}

awaitable<std::map<ASREngine, ASRModelCatalogSnapshot>> ASRModelCatalog::snapshots(
    std::optional<ASRDeclaredCapabilities> declared) {
  return onQueue(queue_, doSnapshots(std::move(declared)));
}

awaitable<std::map<ASREngine, ASRModelCatalogSnapshot>> ASRModelCatalog::doSnapshots(
    std::optional<ASRDeclaredCapabilities> declared) {
  loadCacheIfNeeded();
  applyDeclaredCapabilities(declared);
  co_return snapshotsByEngine_;
}

awaitable<void> ASRModelCatalog::storeModels(std::vector<ASRModelCatalogEntry> models, ASREngine engine,
                                             Date lastUpdated) {
  return onQueue(queue_, doStoreModels(std::move(models), engine, lastUpdated));
}

awaitable<void> ASRModelCatalog::doStoreModels(std::vector<ASRModelCatalogEntry> models, ASREngine engine,
                                               Date lastUpdated) {
  loadCacheIfNeeded();
  auto sanitized = sanitizedModels(models);
  if (sanitized.empty()) throw ASRModelCatalogError::invalidSnapshot();
  auto next = snapshotsByEngine_;
  next[engine] = {std::move(sanitized), lastUpdated};
  nlohmann::json catalogs = nlohmann::json::object();
  for (const auto& [key, snapshot] : next) catalogs[std::string(ASREngines::rawValue(key))] = snapshot;
  const nlohmann::json envelope = {{"catalogs", catalogs}};
  platform::Paths::ensurePrivateDirectory(cacheFile_.parent_path());
  platform::AtomicFile::write(cacheFile_, envelope.dump(2));
  snapshotsByEngine_ = std::move(next);
  co_return;
}

awaitable<std::optional<std::string>> ASRModelCatalog::defaultModelID(ASREngine engine) {
  return onQueue(queue_, doDefaultModelID(engine));
}

awaitable<std::optional<std::string>> ASRModelCatalog::doDefaultModelID(ASREngine engine) {
  loadCacheIfNeeded();
  co_return knownDefaultModelID(engine);
}

std::optional<std::string> ASRModelCatalog::knownDefaultModelID(ASREngine engine) const {
  const auto it = snapshotsByEngine_.find(engine);
  if (it == snapshotsByEngine_.end()) return defaultModelID(engine, std::nullopt);
  return defaultModelID(engine, it->second.models);
}

std::optional<ASRModelCapabilityDeclaration> ASRModelCatalog::declaration(
    const std::string& modelID, ASREngine engine, const std::optional<ASRDeclaredCapabilities>& declared) const {
  if (const auto it = snapshotsByEngine_.find(engine); it != snapshotsByEngine_.end()) {
    for (const auto& entry : it->second.models) {
      if (entry.id == modelID) {
        if (entry.capabilityDeclaration) return entry.capabilityDeclaration;
        break;
      }
    }
  } else {
    for (const auto& entry : builtInModels(engine)) {
      if (entry.id == modelID) {
        if (entry.capabilityDeclaration) return entry.capabilityDeclaration;
        break;
      }
    }
  }
  if (declared) {
    const auto byModel = declared->find(std::string(ASREngines::rawValue(engine)));
    if (byModel != declared->end()) {
      const auto found = byModel->second.find(modelID);
      if (found != byModel->second.end()) return found->second;
    }
  }
  return std::nullopt;
}

awaitable<ASRModelCatalog::Resolution> ASRModelCatalog::resolveModel(ASREngine engine, std::optional<std::string> modelID,
                              std::optional<ASRDeclaredCapabilities> declared) {
  return onQueue(queue_, doResolveModel(engine, std::move(modelID), std::move(declared)));
}

awaitable<ASRModelCatalog::Resolution> ASRModelCatalog::doResolveModel(ASREngine engine,
                                                                       std::optional<std::string> modelID,
                                                                       std::optional<ASRDeclaredCapabilities> declared) {
  if (ASREngines::isLocal(engine)) co_return Resolution{};
  loadCacheIfNeeded();
  std::optional<std::string> model;
  if (modelID) {
    std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(*modelID));
    if (!trimmed.empty()) model = std::move(trimmed);
  }
  if (!model) model = knownDefaultModelID(engine);
  std::optional<ASRModelCapabilityDeclaration> found;
  if (model) found = declaration(*model, engine, declared);
  const auto base = baseCapabilities(engine);
  if (!base) co_return Resolution{model, std::nullopt};
  co_return Resolution{model, base->applying(found)};
}

const std::vector<ASRModelCatalogEntry>& ASRModelCatalog::builtInModels(ASREngine engine) {
  static const std::map<ASREngine, std::vector<ASRModelCatalogEntry>> lists = {
      {ASREngine::deepgram, {builtIn("flux-general-multi", true, true, false), builtIn("nova-3", false, true, true)}},
      {ASREngine::groq, {builtIn("whisper-large-v3-turbo", true), builtIn("whisper-large-v3", false)}},
      {ASREngine::elevenLabs, {builtIn("scribe_v2_realtime", true, true, false)}},
      {ASREngine::soniox, {builtIn("stt-rt-v5", true, true, false), builtIn("stt-async-v5", false, false, true)}},
      {ASREngine::openRouter,
       {builtIn("microsoft/mai-transcribe-1.5", true), builtIn("nvidia/parakeet-tdt-0.6b-v3", false),
        builtIn("mistralai/voxtral-mini-transcribe", false), builtIn("qwen/qwen3-asr-flash-2026-02-10", false),
        builtIn("openai/gpt-4o-mini-transcribe", false), builtIn("openai/gpt-4o-transcribe", false),
        builtIn("openai/whisper-large-v3-turbo", false), builtIn("openai/whisper-large-v3", false),
        builtIn("openai/whisper-1", false), builtIn("google/chirp-3", false)}},
  };
  static const std::vector<ASRModelCatalogEntry> empty;
  const auto it = lists.find(engine);
  return it == lists.end() ? empty : it->second;
}

std::optional<std::string> ASRModelCatalog::builtInDefaultModelID(ASREngine engine) {
  const auto& models = builtInModels(engine);
  for (const auto& m : models) {
    if (m.isDefault && !m.isDeprecated) return m.id;
  }
  for (const auto& m : models) {
    if (!m.isDeprecated) return m.id;
  }
  return std::nullopt;
}

std::optional<std::string> ASRModelCatalog::defaultModelID(
    ASREngine engine, const std::optional<std::vector<ASRModelCatalogEntry>>& models) {
  if (!models) return builtInDefaultModelID(engine);
  for (const auto& m : *models) {
    if (m.isDefault && !m.isDeprecated) return m.id;
  }
  if (const auto builtInDefault = builtInDefaultModelID(engine)) {
    for (const auto& m : *models) {
      if (m.id == *builtInDefault && !m.isDeprecated) return builtInDefault;
    }
  }
  for (const auto& m : *models) {
    if (!m.isDeprecated) return m.id;
  }
  return std::nullopt;
}

std::optional<ASRResolvedModelCapabilities> ASRModelCatalog::baseCapabilities(ASREngine engine) {
  ASRResolvedModelCapabilities caps;
  switch (engine) {
    case ASREngine::elevenLabs:
    case ASREngine::deepgram:
    case ASREngine::soniox:
      caps.supportsStreaming = true;
      caps.supportsBatch = true;
      caps.supportsLanguage = true;
      return caps;
    case ASREngine::groq:
      caps.supportsBatch = true;
      caps.supportsLanguage = true;
      caps.supportsTemperature = true;
      caps.supportedResponseFormats = {"json", "text", "verbose_json"};
      caps.supportedTimestampGranularities = {"word", "segment"};
      caps.contextRoute = ASRSTTContextRoute::providerPrompt({"groq"});
      return caps;
    case ASREngine::openRouter:
      caps.supportsBatch = true;
      caps.supportsLanguage = true;
      caps.supportsTemperature = true;
      return caps;
    default: return std::nullopt;
  }
}

}  // namespace parlix
