// Level-1 and search-based discovery, the qualification of one folder and the external
// manifest of a model outside the catalogue.
#include "Shared/LocalMLXModelDiscovery/LocalMLXModelDiscovery.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "Platform/Paths/Paths.h"
#include "Shared/LocalMLXModelDiscovery/DiscoveryPaths.h"
#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"
#include "Shared/LocalMLX/LocalModelFiles.h"
#include "Shared/Text/FinderOrder.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

struct Candidate {
  fs::path folder;
  std::string identifier;
  LocalMLXDiscoveredModelSource source;
};

using discovery_paths::isHidden;
using discovery_paths::normal;

// Listing order, hidden entries left out, links to folders kept.
std::vector<fs::path> subdirectories(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const fs::path& entry : discovery_paths::visibleEntries(folder)) {
    std::error_code ec;
    if (fs::is_directory(entry, ec)) out.push_back(entry);
  }
  return out;
}

std::optional<fs::path> huggingFaceSnapshotDirectory(const fs::path& repository) {
  const fs::path snapshots = repository / "snapshots";
  if (const auto ref = LocalModelFiles::readSmallFile(repository / "refs" / "main", 4096)) {
    const std::string revision(UnicodeText::trimmingWhitespaceAndNewlines(*ref));
    std::error_code ec;
    // A revision is one folder name, never a path.
    if (!revision.empty() && revision.find('/') == std::string::npos && revision != "." && revision != ".." &&
        fs::exists(snapshots / revision, ec)) {
      return snapshots / revision;
    }
  }
  std::optional<fs::path> newest;
  fs::file_time_type newestTime = fs::file_time_type::min();
  for (const fs::path& snapshot : subdirectories(snapshots)) {
    std::error_code ec;
    auto time = fs::last_write_time(snapshot, ec);
    if (ec) time = fs::file_time_type::min();
    if (!newest || time > newestTime) {
      newest = snapshot;
      newestTime = time;
    }
  }
  return newest;
}

std::vector<Candidate> huggingFaceCandidates(const fs::path& hub) {
  std::vector<Candidate> out;
  for (const fs::path& repository : subdirectories(hub)) {
    const std::string name = repository.filename().string();
    if (!name.starts_with("models--")) continue;
    const auto identifier = LocalMLXModelDiscovery::huggingFaceModelID(name);
    if (!identifier) continue;
    const auto snapshot = huggingFaceSnapshotDirectory(repository);
    if (!snapshot) continue;
    out.push_back({*snapshot, *identifier, LocalMLXDiscoveredModelSource::huggingFace});
  }
  return out;
}

std::vector<Candidate> lmStudioCandidates(const fs::path& root) {
  std::vector<Candidate> out;
  for (const fs::path& publisher : subdirectories(root)) {
    for (const fs::path& model : subdirectories(publisher)) {
      out.push_back({model, publisher.filename().string() + "/" + model.filename().string(),
                     LocalMLXDiscoveredModelSource::lmStudio});
    }
  }
  return out;
}

// The identifier the model was found under: an external model's id carries a digest of
// its folder, which must not decide the order of two folders of one name.
const std::string& identifierOf(const LocalMLXDiscoveredModel& model) {
  return model.isOfficial ? model.manifest.modelID : model.manifest.displayName;
}

void sortByIdentifier(std::vector<LocalMLXDiscoveredModel>& models) {
  std::stable_sort(models.begin(), models.end(), [](const auto& a, const auto& b) {
    return FinderOrder::less(identifierOf(a), identifierOf(b));
  });
}

std::optional<std::string> modelType(const fs::path& folder) {
  const auto text = LocalModelFiles::readSmallFile(folder / "config.json", LocalMLXModelDiscovery::kMaxConfigBytes);
  if (!text) return std::nullopt;
  const auto config = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!config.is_object()) return std::nullopt;
  const auto type = config.find("model_type");
  if (type == config.end() || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
}

std::string lastComponent(const std::string& relativePath) {
  const auto slash = relativePath.rfind('/');
  return slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
}

std::string sha256Hex(std::string_view bytes, std::size_t digestBytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (std::size_t i = 0; i < digestBytes && i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

}  // namespace

LocalMLXModelDiscoveryRoots LocalMLXModelDiscoveryRoots::standard() {
  const fs::path home = platform::Paths::home();
  return {home / ".cache/huggingface/hub", {home / ".lmstudio/models", home / ".cache/lm-studio/models"}};
}

std::optional<std::string> LocalMLXModelDiscovery::huggingFaceModelID(std::string_view cacheName) {
  constexpr std::string_view kPrefix = "models--";
  if (!cacheName.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = cacheName.substr(kPrefix.size());
  const auto split = rest.find("--");
  if (split == std::string_view::npos || split == 0 || split + 2 >= rest.size()) return std::nullopt;
  return std::string(rest.substr(0, split)) + "/" + std::string(rest.substr(split + 2));
}

std::map<std::string, int64_t> LocalMLXModelDiscovery::fileSizes(const fs::path& folder) {
  std::map<std::string, int64_t> files;
  const fs::path base = normal(folder);
  std::error_code ec;
  fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end;
  std::size_t visited = 0;
  for (; !ec && it != end; it.increment(ec)) {
    if (++visited > kMaxFilesPerModelFolder) return {};
    const fs::path entry = it->path();
    if (isHidden(entry)) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code statEc;
    if (!fs::exists(entry, statEc) || fs::is_directory(entry, statEc)) continue;
    const std::string relative = entry.lexically_relative(base).generic_string();
    if (relative.empty() || relative.starts_with("..")) continue;
    files[relative] = LocalMLXTextModelRegistry::fileSize(entry);
  }
  if (ec) return {};
  return files;
}

bool LocalMLXModelDiscovery::hasCompleteWeights(const fs::path& folder, const std::map<std::string, int64_t>& files) {
  std::error_code ec;
  fs::directory_iterator marker(folder / ".cache/huggingface/download", ec), end;
  for (; !ec && marker != end; marker.increment(ec)) {
    if (marker->path().filename().string().ends_with(".incomplete")) return false;
  }
  const fs::path indexPath = folder / "model.safetensors.index.json";
  if (!fs::exists(indexPath, ec)) {
    for (const auto& [path, size] : files) {
      if (path.ends_with(".safetensors") && !LocalModelFiles::isCompleteSafetensors(folder / path)) return false;
    }
    return true;
  }
  const auto text = LocalModelFiles::readSmallFile(indexPath, kMaxIndexBytes);
  if (!text) return false;
  const auto index = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!index.is_object()) return false;
  const auto weightMap = index.find("weight_map");
  if (weightMap == index.end() || !weightMap->is_object()) return false;
  std::set<std::string> weightFiles;
  for (const auto& [tensor, file] : weightMap->items()) {
    if (!file.is_string()) return false;
    weightFiles.insert(file.get<std::string>());
  }
  int64_t total = 0;
  for (const std::string& file : weightFiles) {
    const auto found = files.find(file);
    if (found == files.end() || found->second < 1) return false;
    if (!LocalModelFiles::isCompleteSafetensors(folder / file)) return false;
    total += found->second;
  }
  const auto metadata = index.find("metadata");
  if (metadata == index.end() || !metadata->is_object()) return true;
  const auto totalSize = metadata->find("total_size");
  if (totalSize == metadata->end() || !totalSize->is_number()) return true;
  const double expected = totalSize->get<double>();
  if (expected < 1) return true;
  // Each file holds its tensors plus a header, so whole files add up to at least the total.
  return static_cast<double>(total) >= expected;
}

std::string LocalMLXModelDiscovery::externalDirName(const std::string& modelID) {
  return "external-" + sha256Hex(modelID, 8);
}

std::string LocalMLXModelDiscovery::externalModelID(const std::string& identifier, const fs::path& folder) {
  return identifier + "@" + sha256Hex(normal(fs::absolute(folder)).string(), 4);
}

std::string LocalMLXModelDiscovery::byteCountText(int64_t bytes) {
  if (bytes <= 0) return "Zero KB";
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr std::array<std::pair<const char*, int>, 5> kUnits = {
      {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}}};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (unit + 1 < kUnits.size() && std::round(value * std::pow(10, kUnits[unit].second)) >=
                                         1000.0 * std::pow(10, kUnits[unit].second)) {
    value /= 1000.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", kUnits[unit].second, value);
  std::string number = text;
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + kUnits[unit].first;
}

LocalMLXTextModelManifest LocalMLXModelDiscovery::externalManifest(const std::string& modelID,
                                                                   const std::map<std::string, int64_t>& files) {
  static constexpr std::array<double, 11> kTiersGB = {8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 512};
  int64_t weights = 0;
  for (const auto& [path, size] : files) {
    if (path.ends_with(".safetensors")) weights += size;
  }
  const double resident = static_cast<double>(weights) * 1.5;
  const double needed = 2 * (resident / 1073741824.0 + 2);
  double minimum = std::ceil(needed);
  for (double tier : kTiersGB) {
    if (tier >= needed) {
      minimum = tier;
      break;
    }
  }
  LocalMLXTextModelManifest m;
  m.modelID = modelID;
  m.dirName = externalDirName(modelID);
  m.displayName = modelID.substr(0, modelID.rfind('@'));
  m.sizeText = byteCountText(weights);
  m.modality = LocalMLXTextModelModality::text;
  m.minMemoryGB = minimum;
  m.estimatedTextMemoryMB = static_cast<int64_t>(std::ceil(resident / 1048576.0));
  m.files = files;
  return m;
}

double LocalMLXModelDiscovery::estimatedResidentBytes(int64_t weightBytes) {
  return static_cast<double>(weightBytes) * 1.5;
}

std::optional<LocalMLXDiscoveredModel> LocalMLXModelDiscovery::compatibleModel(
    const fs::path& folder, const std::string& identifier, LocalMLXDiscoveredModelSource source,
    const std::set<std::string>& registeredModelTypes) {
  const auto type = modelType(folder);
  if (!type || !registeredModelTypes.contains(*type)) return std::nullopt;
  const auto files = fileSizes(folder);
  if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.first.ends_with(".safetensors"); })) {
    return std::nullopt;
  }
  if (std::none_of(files.begin(), files.end(), [](const auto& f) {
        const std::string name = lastComponent(f.first);
        return name == "tokenizer.json" || name == "tokenizer.model";
      })) {
    return std::nullopt;
  }
  if (!hasCompleteWeights(folder, files)) return std::nullopt;
  for (const auto& builtIn : LocalMLXTextModelRegistry::supportedModels()) {
    if (builtIn.modelID == identifier) return LocalMLXDiscoveredModel{normal(folder), source, builtIn, true};
  }
  return LocalMLXDiscoveredModel{normal(folder), source,
                                 externalManifest(externalModelID(identifier, folder), files), false};
}

std::vector<LocalMLXDiscoveredModel> LocalMLXModelDiscovery::discoverL1(const std::set<std::string>& registeredModelTypes,
                                                                        const LocalMLXModelDiscoveryRoots& roots) {
  std::vector<Candidate> candidates = huggingFaceCandidates(roots.huggingFaceHub);
  for (const fs::path& root : roots.lmStudioModels) {
    auto more = lmStudioCandidates(root);
    candidates.insert(candidates.end(), more.begin(), more.end());
  }
  std::set<fs::path> seen;
  std::vector<LocalMLXDiscoveredModel> found;
  for (const Candidate& c : candidates) {
    if (!seen.insert(normal(c.folder)).second) continue;
    if (auto model = compatibleModel(c.folder, c.identifier, c.source, registeredModelTypes)) {
      found.push_back(std::move(*model));
    }
  }
  sortByIdentifier(found);
  return found;
}

std::vector<LocalMLXDiscoveredModel> LocalMLXModelDiscovery::discoverSpotlight(
    const std::vector<fs::path>& safetensorURLs, const std::set<std::string>& registeredModelTypes,
    const LocalMLXModelDiscoveryRoots& roots, const fs::path& localModelsDirectory, const fs::path& homeDirectory) {
  std::vector<fs::path> excluded = {normal(roots.huggingFaceHub)};
  for (const fs::path& root : roots.lmStudioModels) excluded.push_back(normal(root));
  excluded.push_back(normal(localModelsDirectory));
  for (const char* name : {"Downloads", "Documents", "Desktop"}) excluded.push_back(normal(homeDirectory / name));

  auto isExcluded = [&](const fs::path& folder) {
    const std::string path = folder.string();
    return std::any_of(excluded.begin(), excluded.end(), [&](const fs::path& ex) {
      const std::string prefix = ex.string();
      return path == prefix || path.starts_with(prefix + "/");
    });
  };
  std::set<fs::path> seen;
  std::vector<LocalMLXDiscoveredModel> found;
  for (const fs::path& file : safetensorURLs) {
    const fs::path folder = normal(file).parent_path();
    if (!seen.insert(folder).second || isExcluded(folder)) continue;
    const std::string name = folder.filename().string();
    if (name.empty()) continue;
    if (auto model = compatibleModel(folder, name, LocalMLXDiscoveredModelSource::spotlight, registeredModelTypes)) {
      found.push_back(std::move(*model));
    }
  }
  sortByIdentifier(found);
  return found;
}

}  // namespace parlix
