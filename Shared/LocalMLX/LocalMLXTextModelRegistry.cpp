// Registry operations: the discovered-model table, lists, lookups, recommendations,
// installation status and back-end choice.
#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/Paths/Paths.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/LocalMLX/LocalModelFiles.h"
#include "Shared/LocalMLXModelDiscovery/LocalMLXModelDiscovery.h"
#include "Shared/Text/FinderOrder.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

// The one mutable state of the registry: models the app discovered and linked.
struct DiscoveredTable {
  std::mutex lock;
  std::map<std::string, LocalMLXTextModelManifest> models;
};

DiscoveredTable& discovered() {
  static DiscoveredTable table;
  return table;
}

const LocalMLXTextModelManifest* builtIn(const std::string& modelID) {
  for (const auto& m : LocalMLXTextModelRegistry::supportedModels()) {
    if (m.modelID == modelID) return &m;
  }
  return nullptr;
}

// Architectures of the built-in models, as their config.json files name them.
const std::map<std::string, std::string>& builtInModelTypes() {
  static const std::map<std::string, std::string> types = {
      {LocalMLXTextModelRegistry::qwen3_0_6B_4bit().modelID, "qwen3"},
      {LocalMLXTextModelRegistry::qwen3_4B_instruct_2507_dwq2510().modelID, "qwen3"},
      {LocalMLXTextModelRegistry::qwen3_4B_instruct_2507_8bit().modelID, "qwen3"},
      {LocalMLXTextModelRegistry::qwen3_4B_instruct_2507_bf16().modelID, "qwen3"},
      {LocalMLXTextModelRegistry::qwen35_2B_OptiQ_4bit().modelID, "qwen3_5"},
      {LocalMLXTextModelRegistry::qwen35_2B_8bit().modelID, "qwen3_5"},
      {LocalMLXTextModelRegistry::qwen35_2B_bf16().modelID, "qwen3_5"},
  };
  return types;
}

struct FileCheck {
  bool present = false;
  bool whole = false;
  int64_t measured = 0;
};

FileCheck checkFile(const fs::path& file, const std::string& relative, int64_t listed, bool exactSizes) {
  FileCheck check;
  std::error_code ec;
  check.present = fs::exists(file, ec);
  if (!check.present) return check;
  check.measured = LocalMLXTextModelRegistry::fileSize(file);
  if (exactSizes) {
    check.whole = check.measured == listed;
  } else if (relative.ends_with(".safetensors")) {
    check.whole = LocalModelFiles::isCompleteSafetensors(file);
  } else {
    check.whole = true;
  }
  return check;
}

}  // namespace

const std::string& LocalMLXTextModelRegistry::ListEntry::id() const {
  if (const auto* m = std::get_if<LocalMLXTextModelManifest>(&value)) return m->modelID;
  return std::get<LocalMLXTextModelSeries>(value).id;
}

fs::path LocalMLXTextModelRegistry::baseDirectory() {
  if (const char* root = std::getenv("PARLIX_LOCAL_MLX_MODEL_ROOT")) {
    if (!UnicodeText::trimmingWhitespaceAndNewlines(root).empty()) return fs::path(root);
  }
  return platform::Paths::dataHome() / "LocalModels";
}

int64_t LocalMLXTextModelRegistry::fileSize(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > static_cast<uintmax_t>(std::numeric_limits<int64_t>::max())) return 0;
  return static_cast<int64_t>(size);
}

std::vector<LocalMLXTextModelManifest> LocalMLXTextModelRegistry::availableModels() {
  std::vector<LocalMLXTextModelManifest> found;
  {
    auto& table = discovered();
    std::lock_guard guard(table.lock);
    for (const auto& [id, manifest] : table.models) found.push_back(manifest);
  }
  const auto& builtIns = supportedModelIDs();
  std::erase_if(found, [&](const auto& m) {
    return std::find(builtIns.begin(), builtIns.end(), m.modelID) != builtIns.end();
  });
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return FinderOrder::less(a.modelID, b.modelID); });
  std::vector<LocalMLXTextModelManifest> all = supportedModels();
  all.insert(all.end(), found.begin(), found.end());
  return all;
}

std::vector<LocalMLXTextModelManifest> LocalMLXTextModelRegistry::enhancementModels() {
  auto models = availableModels();
  std::erase_if(models, [](const auto& m) { return inputCompletionOnlyModelIDs().contains(m.modelID); });
  return models;
}

std::vector<LocalMLXTextModelRegistry::ListEntry> LocalMLXTextModelRegistry::listEntries(
    const std::vector<LocalMLXTextModelManifest>& models) {
  std::vector<ListEntry> entries;
  std::vector<std::string> placed;
  for (const auto& manifest : models) {
    const LocalMLXTextModelSeries* owner = nullptr;
    for (const auto& series : allSeries()) {
      if (series.variant(manifest.modelID)) {
        owner = &series;
        break;
      }
    }
    if (!owner) {
      entries.push_back({manifest});
    } else if (std::find(placed.begin(), placed.end(), owner->id) == placed.end()) {
      placed.push_back(owner->id);
      entries.push_back({*owner});
    }
  }
  return entries;
}

void LocalMLXTextModelRegistry::replaceDiscoveredModels(const std::vector<LocalMLXTextModelManifest>& models) {
  std::map<std::string, LocalMLXTextModelManifest> table;
  for (const auto& m : models) table.insert_or_assign(m.modelID, m);
  auto& shared = discovered();
  std::lock_guard guard(shared.lock);
  shared.models = std::move(table);
}

double LocalMLXTextModelRegistry::systemMemoryGB() {
  return static_cast<double>(platform::ProcessInfo::physicalMemoryBytes()) / 1073741824.0;
}

std::string LocalMLXTextModelRegistry::defaultModelID(double memoryGB) {
  for (const auto* rung : {&qwen38_27B_OptiQ_4bit(), &gemma4_26B_A4B_IT_qat_4bit(), &gemma4_12B_IT_qat_OptiQ_4bit(),
                           &gemma4_E4B_IT_qat_4bit()}) {
    if (rung->minMemoryGB && *rung->minMemoryGB <= memoryGB) return rung->modelID;
  }
  return qwen35_2B_OptiQ_4bit().modelID;
}

std::string LocalMLXTextModelRegistry::defaultModelID() {
  const double memory = systemMemoryGB();
  const LocalMLXTextModelManifest* smallest = nullptr;
  for (const auto& series : allSeries()) {
    const auto* first = series.defaultVariant();
    if (!first || !isRunnable(first->manifest.modelID)) continue;
    const double minimum = first->manifest.minMemoryGB.value_or(largeModelMinMemoryGB);
    if (minimum <= memory) return first->manifest.modelID;
    if (!smallest || minimum < smallest->minMemoryGB.value_or(largeModelMinMemoryGB)) smallest = &first->manifest;
  }
  return smallest ? smallest->modelID : defaultModelID(memory);
}

const std::vector<std::string>& LocalMLXTextModelRegistry::largeModelIDs() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& m : supportedModels()) {
      if (m.minMemoryGB && *m.minMemoryGB >= largeModelMinMemoryGB) out.push_back(m.modelID);
    }
    return out;
  }();
  return ids;
}

bool LocalMLXTextModelRegistry::isRecommended(const std::string& modelID, double memoryGB) {
  const auto m = manifest(modelID);
  if (m && m->minMemoryGB) return *m->minMemoryGB <= memoryGB;
  const auto& large = largeModelIDs();
  return memoryGB >= largeModelMinMemoryGB || std::find(large.begin(), large.end(), modelID) == large.end();
}

double LocalMLXTextModelRegistry::requiredMemoryGB(const std::string& modelID) {
  const auto m = manifest(modelID);
  return m && m->minMemoryGB ? *m->minMemoryGB : largeModelMinMemoryGB;
}

const std::set<std::string>& LocalMLXTextModelRegistry::registeredModelTypes() {
  static const std::set<std::string> types = {"qwen3"};
  return types;
}

std::optional<std::string> LocalMLXTextModelRegistry::modelType(const std::string& modelID) {
  if (builtIn(modelID)) {
    const auto& types = builtInModelTypes();
    const auto found = types.find(modelID);
    return found == types.end() ? std::nullopt : std::optional(found->second);
  }
  const auto dir = directory(modelID);
  if (!dir) return std::nullopt;
  const auto text = LocalModelFiles::readSmallFile(*dir / "config.json", LocalMLXModelDiscovery::kMaxConfigBytes);
  if (!text) return std::nullopt;
  const auto config = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!config.is_object() || !config.contains("model_type") || !config["model_type"].is_string()) return std::nullopt;
  return config["model_type"].get<std::string>();
}

bool LocalMLXTextModelRegistry::isRunnable(const std::string& modelID) {
  const auto type = modelType(modelID);
  return type && registeredModelTypes().contains(*type);
}

std::optional<LocalMLXTextModelManifest> LocalMLXTextModelRegistry::manifest(const std::string& modelID) {
  if (const auto* m = builtIn(modelID)) return *m;
  auto& table = discovered();
  {
    std::lock_guard guard(table.lock);
    const auto found = table.models.find(modelID);
    if (found != table.models.end()) return found->second;
  }
  for (auto& linked : LocalMLXModelDiscovery::linkedModels(baseDirectory())) {
    if (linked.manifest.modelID != modelID) continue;
    std::lock_guard guard(table.lock);
    table.models.insert_or_assign(modelID, linked.manifest);
    return linked.manifest;
  }
  return std::nullopt;
}

std::optional<fs::path> LocalMLXTextModelRegistry::directory(const std::string& modelID) {
  const auto m = manifest(modelID);
  if (!m) return std::nullopt;
  return directory(*m);
}

fs::path LocalMLXTextModelRegistry::directory(const LocalMLXTextModelManifest& m) { return baseDirectory() / m.dirName; }

fs::path LocalMLXTextModelRegistry::directory(const LocalMLXTextModelCompanionManifest& c) {
  return baseDirectory() / c.dirName;
}

std::optional<fs::path> LocalMLXTextModelRegistry::companionDirectory(const LocalMLXTextModelManifest& m) {
  if (!m.companion) return std::nullopt;
  return directory(*m.companion);
}

std::optional<LocalMLXTextModelCompanionManifest> LocalMLXTextModelRegistry::dflashDrafter(const std::string& modelID) {
  for (const auto* m : {&qwen38_27B_OptiQ_4bit(), &qwen38_27B_8bit(), &qwen38_27B_bf16()}) {
    if (m->modelID == modelID) return qwen38_27B_DFlashDrafter();
  }
  return std::nullopt;
}

fs::path LocalMLXTextModelRegistry::dflashDrafterSnapshot(const std::string& drafterDirectoryName) {
  return baseDirectory() / (drafterDirectoryName + "-q4g64-v1.safetensors");
}

bool LocalMLXTextModelRegistry::isInstalled(const LocalMLXTextModelCompanionManifest& companion) {
  const fs::path dir = directory(companion);
  for (const auto& [relative, listed] : companion.files) {
    if (!checkFile(dir / relative, relative, listed, /*exactSizes=*/true).whole) return false;
  }
  return true;
}

LocalMLXTextModelStatus LocalMLXTextModelRegistry::status(const std::string& modelID) {
  const auto m = manifest(modelID);
  if (!m) return {false, baseDirectory() / "unknown", "不支持的本地模型", 0, 0};
  struct Place {
    fs::path dir;
    const std::map<std::string, int64_t>* files;
    std::string label;
    bool exactSizes;
  };
  std::vector<Place> places = {{directory(*m), &m->files, "", m->exactFileSizes}};
  if (m->companion) places.push_back({directory(*m->companion), &m->companion->files, "companion/", true});

  LocalMLXTextModelStatus status;
  status.directory = directory(*m);
  std::vector<std::string> missing, incomplete;
  for (const Place& place : places) {
    for (const auto& [relative, listed] : *place.files) {
      status.expectedBytes += listed;
      const FileCheck check = checkFile(place.dir / relative, relative, listed, place.exactSizes);
      if (!check.present) {
        missing.push_back(place.label + relative);
        continue;
      }
      status.installedBytes += std::max<int64_t>(check.measured, 0);
      if (!check.whole) incomplete.push_back(place.label + relative);
    }
  }
  if (missing.empty() && incomplete.empty()) {
    status.isInstalled = true;
    status.message = m->displayName + " 已安装";
    return status;
  }
  std::vector<std::string> names = missing;
  names.insert(names.end(), incomplete.begin(), incomplete.end());
  std::string joined;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) joined += (i ? ", " : "") + names[i];
  status.message = joined.empty() ? "模型文件不完整" : "模型文件缺失或不完整：" + joined;
  return status;
}

std::vector<std::string> LocalMLXTextModelRegistry::digestMismatches(const LocalMLXTextModelManifest& manifest) {
  std::vector<std::string> mismatches;
  const auto check = [&](const fs::path& dir, const std::map<std::string, std::string>& digests,
                         const std::string& label) {
    for (const auto& [relative, expected] : digests) {
      const auto actual = LocalModelFiles::sha256Hex(dir / relative);
      if (!actual || *actual != UnicodeText::lowercased(expected)) mismatches.push_back(label + relative);
    }
  };
  check(directory(manifest), manifest.sha256, "");
  if (manifest.companion) check(directory(*manifest.companion), manifest.companion->sha256, "companion/");
  return mismatches;
}

LocalMLXTextModelRegistry::Backend LocalMLXTextModelRegistry::resolveBackend(LocalMLXTextModelModality modality,
                                                                             bool hasMultimodalAttachments) {
  return modality == LocalMLXTextModelModality::multimodal && hasMultimodalAttachments ? Backend::vlm : Backend::llm;
}

}  // namespace parlix
