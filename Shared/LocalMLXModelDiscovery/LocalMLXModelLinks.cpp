// The symbolic links of accepted models in the local models folder: writing them, removing
// the broken ones and reading the linked models back, judging every target again.
#include "Shared/LocalMLXModelDiscovery/LocalMLXModelDiscovery.h"

#include <algorithm>
#include <cassert>
#include <system_error>

#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"
#include "Shared/LocalMLXModelDiscovery/DiscoveryPaths.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

struct LinkIdentity {
  std::string identifier;
  LocalMLXDiscoveredModelSource source;
};

using discovery_paths::normal;
using discovery_paths::visibleEntries;

std::optional<fs::path> resolvedLinkDestination(const fs::path& link) {
  std::error_code ec;
  const fs::path destination = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  if (destination.is_absolute()) return normal(destination);
  return normal(link.parent_path() / destination);
}

std::optional<LinkIdentity> linkIdentity(const fs::path& target) {
  std::vector<std::string> parts;
  for (const auto& part : target) {
    if (part != "/" && !part.empty()) parts.push_back(part.string());
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!it->starts_with("models--")) continue;
    if (auto id = LocalMLXModelDiscovery::huggingFaceModelID(*it)) {
      return LinkIdentity{*id, LocalMLXDiscoveredModelSource::huggingFace};
    }
    break;
  }
  for (std::size_t d = parts.size(); d-- > 2;) {
    if (parts[d - 1] != "models") continue;
    if (parts[d - 2] != ".lmstudio" && parts[d - 2] != "lm-studio") continue;
    if (d + 1 < parts.size()) return LinkIdentity{parts[d] + "/" + parts[d + 1], LocalMLXDiscoveredModelSource::lmStudio};
    break;
  }
  if (parts.empty()) return std::nullopt;
  return LinkIdentity{parts.back(), LocalMLXDiscoveredModelSource::spotlight};
}

std::optional<LocalMLXDiscoveredModel> linkedModel(const fs::path& target, const LinkIdentity& identity) {
  std::error_code ec;
  if (!fs::exists(target / "config.json", ec)) return std::nullopt;
  const auto files = LocalMLXModelDiscovery::fileSizes(target);
  const bool hasWeights =
      std::any_of(files.begin(), files.end(), [](const auto& f) { return f.first.ends_with(".safetensors"); });
  const bool hasTokenizer = std::any_of(files.begin(), files.end(), [](const auto& f) {
    const fs::path name = fs::path(f.first).filename();
    return name == "tokenizer.json" || name == "tokenizer.model";
  });
  if (!hasWeights || !hasTokenizer || !LocalMLXModelDiscovery::hasCompleteWeights(target, files)) return std::nullopt;
  for (const auto& builtIn : LocalMLXTextModelRegistry::supportedModels()) {
    if (builtIn.modelID == identity.identifier) return LocalMLXDiscoveredModel{target, identity.source, builtIn, true};
  }
  return LocalMLXDiscoveredModel{
      target, identity.source,
      LocalMLXModelDiscovery::externalManifest(LocalMLXModelDiscovery::externalModelID(identity.identifier, target), files),
      false};
}

}  // namespace

bool LocalMLXModelDiscovery::entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool LocalMLXModelDiscovery::isSymbolicLink(const fs::path& path) {
  std::error_code ec;
  const bool named = !fs::read_symlink(path, ec).empty();
  return named && !ec;
}

bool LocalMLXModelDiscovery::attach(const LocalMLXDiscoveredModel& model, const fs::path& localModelsDirectory) {
  const std::string& name = model.manifest.dirName;
  // Link names come from the catalogue or from a digest, never from the disk.
  assert(!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..");
  fs::create_directories(localModelsDirectory);
  const fs::path link = localModelsDirectory / name;
  if (entryExists(link)) return false;
  fs::create_directory_symlink(normal(fs::absolute(model.sourceDirectory)), link);
  return true;
}

std::vector<fs::path> LocalMLXModelDiscovery::cleanupBrokenSymlinks(const fs::path& folder) {
  std::vector<fs::path> removed;
  for (const fs::path& entry : visibleEntries(folder)) {
    const auto destination = resolvedLinkDestination(entry);
    if (!destination) continue;
    std::error_code ec;
    if (fs::exists(*destination, ec)) continue;
    fs::remove(entry);
    removed.push_back(entry);
  }
  return removed;
}

std::vector<LocalMLXDiscoveredModel> LocalMLXModelDiscovery::linkedModels(const fs::path& folder) {
  const std::string inside = normal(fs::absolute(folder)).string();
  std::vector<LocalMLXDiscoveredModel> models;
  for (const fs::path& entry : visibleEntries(folder)) {
    auto destination = resolvedLinkDestination(entry);
    if (!destination) continue;
    const fs::path target = normal(fs::absolute(*destination));
    const std::string path = target.string();
    if (path == inside || path.starts_with(inside + "/")) continue;
    std::error_code ec;
    if (!fs::exists(target, ec)) continue;
    const auto identity = linkIdentity(target);
    if (!identity) continue;
    auto model = linkedModel(target, *identity);
    if (!model || model->manifest.dirName != entry.filename().string()) continue;
    models.push_back(std::move(*model));
  }
  return models;
}

}  // namespace parlix
