// Finds local text models that other tools put on the disk (the hub cache, LM Studio's
// folders, and any folder holding a large weight file), decides whether each is complete
// and of an architecture the local runtime loads, describes it with a manifest, and keeps
// the accepted ones as symbolic links in the local models folder.
//
// Discovered folders are outside input: every file read here is size-capped and parsed
// defensively, and nothing here loads a model. A model becomes loadable only once the app
// links it (attach), which it does for the models the user accepted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/LocalMLX/LocalMLXTextModelManifest.h"

namespace parlix {

// Where level-1 discovery looks. A value.
struct LocalMLXModelDiscoveryRoots {
  std::filesystem::path huggingFaceHub;               // one folder per repository
  std::vector<std::filesystem::path> lmStudioModels;  // searched in this order

  // $HOME/.cache/huggingface/hub; $HOME/.lmstudio/models and $HOME/.cache/lm-studio/models.
  static LocalMLXModelDiscoveryRoots standard();

  bool operator==(const LocalMLXModelDiscoveryRoots&) const = default;
};

enum class LocalMLXDiscoveredModelSource { huggingFace, lmStudio, spotlight };

inline constexpr EnumTable<LocalMLXDiscoveredModelSource, 3> kLocalMLXDiscoveredModelSourceTable{{{
    {LocalMLXDiscoveredModelSource::huggingFace, "huggingFace"},
    {LocalMLXDiscoveredModelSource::lmStudio, "lmStudio"},
    {LocalMLXDiscoveredModelSource::spotlight, "spotlight"},
}}};

// One model found on disk. A value.
struct LocalMLXDiscoveredModel {
  std::filesystem::path sourceDirectory;  // the real folder holding the files, never a link
  LocalMLXDiscoveredModelSource source = LocalMLXDiscoveredModelSource::spotlight;
  LocalMLXTextModelManifest manifest;  // the built-in manifest when official, else an external one
  bool isOfficial = false;             // the identifier is a built-in modelID

  bool operator==(const LocalMLXDiscoveredModel&) const = default;
};

// Static operations; no state, no locks. Every operation does blocking file-system work
// and belongs off the app's main thread. Paths are compared in their lexically normal
// form (no "." or "..", no redundant separators, links not resolved); existence tests
// follow links.
class LocalMLXModelDiscovery {
 public:
  static constexpr int64_t spotlightMinimumSafetensorBytes = 104857600;  // strictly more is large
  // Limits on what one folder or one search may make us read.
  static constexpr std::size_t kMaxFilesPerModelFolder = 20000;
  static constexpr std::size_t kMaxConfigBytes = 4u << 20;
  static constexpr std::size_t kMaxIndexBytes = 64u << 20;

  // ---- Discovery ----

  // The qualifying models of the hub cache, then of each LM Studio root, each folder
  // examined once, sorted by identifier in Finder order (stable, so two folders of one
  // name keep their discovery order). Never fails.
  static std::vector<LocalMLXDiscoveredModel> discoverL1(const std::set<std::string>& registeredModelTypes,
                                                         const LocalMLXModelDiscoveryRoots& roots);

  // The model in `folder` when it qualifies: a config.json whose "model_type" is
  // registered, at least one .safetensors file, a tokenizer.json or tokenizer.model, and
  // complete weights. The manifest is the built-in one when `identifier` is a built-in
  // modelID, otherwise an external manifest for the folder.
  static std::optional<LocalMLXDiscoveredModel> compatibleModel(const std::filesystem::path& folder,
                                                                const std::string& identifier,
                                                                LocalMLXDiscoveredModelSource source,
                                                                const std::set<std::string>& registeredModelTypes);

  // The stand-in for a file-metadata search: the regular files below the home folder whose
  // names end in ".safetensors" in any letter case and that are larger than
  // spotlightMinimumSafetensorBytes, normalised, without duplicates, sorted by path in
  // Finder order. Uses plocate's index (all indexed volumes) when plocate is installed,
  // else walks the home folder, skipping hidden entries and the download folder, never
  // following links to folders, and visiting at most kMaxSearchEntries entries. Whatever
  // was found when `timeout` passes is returned. Blocking; never fails.
  static constexpr std::size_t kMaxSearchEntries = 500000;
  static std::vector<std::filesystem::path> spotlightSafetensorURLs(std::chrono::milliseconds timeout);
  // The walk alone, below `root`.
  static std::vector<std::filesystem::path> walkForLargeSafetensors(const std::filesystem::path& root,
                                                                    std::chrono::milliseconds timeout,
                                                                    int64_t minimumBytes = spotlightMinimumSafetensorBytes);
  // The index alone, through a plocate-compatible program; nullopt when it cannot be run
  // or fails.
  static std::optional<std::vector<std::filesystem::path>> locateLargeSafetensors(
      const std::filesystem::path& locateExecutable, std::chrono::milliseconds timeout,
      int64_t minimumBytes = spotlightMinimumSafetensorBytes);

  // The qualifying models of the folders that hold the given weight files, leaving out
  // the level-1 roots, the local models folder and the home folder's Downloads, Documents
  // and Desktop; the identifier is the folder's name. Sorted as discoverL1.
  static std::vector<LocalMLXDiscoveredModel> discoverSpotlight(const std::vector<std::filesystem::path>& safetensorURLs,
                                                                const std::set<std::string>& registeredModelTypes,
                                                                const LocalMLXModelDiscoveryRoots& roots,
                                                                const std::filesystem::path& localModelsDirectory,
                                                                const std::filesystem::path& homeDirectory);

  // weightBytes × 1.5.
  static double estimatedResidentBytes(int64_t weightBytes);

  // ---- Pieces shared with the links ----

  // "models--org--repo" → "org/repo" (split at the first "--" after the prefix); nullopt
  // without the prefix, without a "--", or with an empty side.
  static std::optional<std::string> huggingFaceModelID(std::string_view cacheName);
  // Every non-hidden file below `folder` (links followed for sizes, not for descent):
  // relative path → size. Empty when the folder cannot be listed or holds more than
  // kMaxFilesPerModelFolder entries.
  static std::map<std::string, int64_t> fileSizes(const std::filesystem::path& folder);
  // No ".incomplete" download marker; every weight file the index names (or, without an
  // index, every .safetensors file) present and whole by its own header; and the files
  // the index names at least as large together as its "total_size".
  static bool hasCompleteWeights(const std::filesystem::path& folder, const std::map<std::string, int64_t>& files);
  // The manifest of a model outside the catalogue, from its identifier and file map.
  static LocalMLXTextModelManifest externalManifest(const std::string& modelID,
                                                    const std::map<std::string, int64_t>& files);
  // "external-" and the first 8 bytes of the SHA-256 of the modelID, in hexadecimal.
  static std::string externalDirName(const std::string& modelID);
  // The modelID of a model outside the catalogue: the identifier, "@" and 8 hexadecimal
  // digits of the SHA-256 of the folder's absolute normal path, so that two folders with
  // the same name never share an id or a link name.
  static std::string externalModelID(const std::string& identifier, const std::filesystem::path& folder);
  // "4.29 GB", "536.9 MB", "12 KB", "Zero KB": decimal units as file sizes are shown.
  static std::string byteCountText(int64_t bytes);

  // ---- Links in the local models folder ----

  // Creates the folder (with parents) and a link named after the manifest's dirName that
  // points at the absolute path of sourceDirectory. false, changing nothing, when that
  // name is already taken (also by a dangling link). Throws std::filesystem::filesystem_error
  // when the folder or the link cannot be made.
  static bool attach(const LocalMLXDiscoveredModel& model, const std::filesystem::path& localModelsDirectory);
  // Something exists at the path (following links), or a link is there, even a dangling one.
  static bool entryExists(const std::filesystem::path& path);
  // The path is a symbolic link whose destination can be read.
  static bool isSymbolicLink(const std::filesystem::path& path);
  // Removes the non-hidden links in `folder` whose target no longer exists; returns them.
  // An unlistable folder gives an empty list. Throws the first removal's failure.
  static std::vector<std::filesystem::path> cleanupBrokenSymlinks(const std::filesystem::path& folder);
  // The models that the folder's links point at, in listing order: links leaving the
  // folder, to an existing target that still qualifies (config.json present, weights,
  // tokenizer, complete), whose model's dirName is the link's name. Never fails.
  static std::vector<LocalMLXDiscoveredModel> linkedModels(const std::filesystem::path& folder);
};

}  // namespace parlix
