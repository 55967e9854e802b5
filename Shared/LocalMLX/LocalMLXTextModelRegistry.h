// The local text models every process knows: the built-in catalogue, the models that
// discovery linked into the local models folder, where each lives, whether its files are
// complete, which one to propose on this machine, and which runtime back-end it needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/LocalMLX/LocalMLXTextModelManifest.h"

namespace parlix {

// Installation state of one model. A value; any thread.
struct LocalMLXTextModelStatus {
  bool isInstalled = false;  // every file of the model and its companion present and whole
  std::filesystem::path directory;
  std::string message;         // the line the settings show
  int64_t installedBytes = 0;  // measured sizes of the listed files that are present
  int64_t expectedBytes = 0;   // listed sizes of the model's and the companion's files

  bool operator==(const LocalMLXTextModelStatus&) const = default;
};

// Static operations only; no instances. Everything may be called from any thread: the
// catalogue is built once on first use, and the one mutable table (the discovered models)
// is guarded by a lock that is never held across file-system work. The operations that
// look at the disk (manifest lookups that miss, status, isInstalled) block on it.
class LocalMLXTextModelRegistry {
 public:
  // One row of a model picker: a model on its own, or a series standing for its variants.
  struct ListEntry {
    std::variant<LocalMLXTextModelManifest, LocalMLXTextModelSeries> value;
    // The manifest's modelID or the series' id.
    const std::string& id() const;
    bool operator==(const ListEntry&) const = default;
  };

  enum class Backend {
    llm,  // text-only container
    vlm,  // multimodal container
  };

  // ---- Folders and files ----

  // PARLIX_LOCAL_MLX_MODEL_ROOT when it holds more than white space (taken untrimmed,
  // relative to the working folder when relative), else $XDG_DATA_HOME/parlix/LocalModels.
  // Read afresh on every call; creates nothing.
  static std::filesystem::path baseDirectory();
  // The size of the file at `path` after following links; 0 when it cannot be read.
  static int64_t fileSize(const std::filesystem::path& path);

  // ---- The built-in catalogue ----

  static const LocalMLXTextModelManifest& qwen3_0_6B_4bit();
  static const LocalMLXTextModelManifest& qwen35_2B_OptiQ_4bit();
  static const LocalMLXTextModelManifest& qwen35_2B_8bit();
  static const LocalMLXTextModelManifest& qwen35_2B_bf16();
  static const LocalMLXTextModelManifest& qwen3_4B_instruct_2507_dwq2510();
  static const LocalMLXTextModelManifest& qwen3_4B_instruct_2507_8bit();
  static const LocalMLXTextModelManifest& qwen3_4B_instruct_2507_bf16();
  static const LocalMLXTextModelManifest& qwen38_27B_OptiQ_4bit();
  static const LocalMLXTextModelManifest& qwen38_27B_8bit();
  static const LocalMLXTextModelManifest& qwen38_27B_bf16();
  static const LocalMLXTextModelManifest& gemma4_E2B_IT_4bit();
  static const LocalMLXTextModelManifest& gemma4_E2B_IT_8bit();
  static const LocalMLXTextModelManifest& gemma4_E2B_IT_bf16();
  static const LocalMLXTextModelManifest& gemma4_E4B_IT_qat_4bit();
  static const LocalMLXTextModelManifest& gemma4_E4B_IT_qat_8bit();
  static const LocalMLXTextModelManifest& gemma4_E4B_IT_qat_bf16();
  static const LocalMLXTextModelManifest& gemma4_12B_IT_qat_OptiQ_4bit();
  static const LocalMLXTextModelManifest& gemma4_12B_IT_qat_8bit();
  static const LocalMLXTextModelManifest& gemma4_12B_IT_qat_bf16();
  static const LocalMLXTextModelManifest& gemma4_26B_A4B_IT_qat_4bit();
  static const LocalMLXTextModelManifest& gemma4_26B_A4B_IT_qat_8bit();
  static const LocalMLXTextModelManifest& gemma4_26B_A4B_IT_qat_bf16();

  static const LocalMLXTextModelSeries& qwen35_2BSeries();
  static const LocalMLXTextModelSeries& qwen3_4BSeries();
  static const LocalMLXTextModelSeries& qwen38_27BSeries();
  static const LocalMLXTextModelSeries& gemma4_E2BSeries();
  static const LocalMLXTextModelSeries& gemma4_E4BSeries();
  static const LocalMLXTextModelSeries& gemma4_12BSeries();
  static const LocalMLXTextModelSeries& gemma4_26B_A4BSeries();

  // The 22 built-in manifests in catalogue order.
  static const std::vector<LocalMLXTextModelManifest>& supportedModels();
  static const std::vector<std::string>& supportedModelIDs();
  // Models that serve input completion only, never rewriting.
  static const std::set<std::string>& inputCompletionOnlyModelIDs();
  // The seven series in catalogue order.
  static const std::vector<LocalMLXTextModelSeries>& allSeries();
  // The speculative drafter the three Qwen3.8 27B models share.
  static const LocalMLXTextModelCompanionManifest& qwen38_27B_DFlashDrafter();

  // ---- Lists ----

  // Built-in manifests, then the discovered ones not shadowed by a built-in id, sorted by
  // modelID in Finder order (numbers by value, letter case ignored).
  static std::vector<LocalMLXTextModelManifest> availableModels();
  // availableModels() without the input-completion-only models.
  static std::vector<LocalMLXTextModelManifest> enhancementModels();
  // One row per model, except that every member of a series makes one series row, where
  // its first member stands.
  static std::vector<ListEntry> listEntries(const std::vector<LocalMLXTextModelManifest>& models);
  // Replaces the discovered-model table wholesale (one manifest per id; of two with the
  // same id the later one stays).
  static void replaceDiscoveredModels(const std::vector<LocalMLXTextModelManifest>& models);

  // ---- Memory and recommendations ----

  static constexpr double largeModelMinMemoryGB = 16;
  // Physical memory in GB (2^30 bytes), read on every call.
  static double systemMemoryGB();
  // The first rung of the catalogue's ladder (Qwen3.8 27B 4-bit, Gemma 4 26B-A4B, Gemma 4
  // 12B, Gemma 4 E4B) whose minimum memory fits, else Qwen3.5 2B 4-bit.
  static std::string defaultModelID(double systemMemoryGB);
  // The default for this machine: among the rewriting models the local runtime can run,
  // the series default (first variant) of the first series in catalogue order whose
  // minimum fits the memory; when none fits, the runnable one with the smallest minimum.
  // defaultModelID(systemMemoryGB()) when the runtime runs none of them.
  static std::string defaultModelID();
  // Built-in ids whose minimum memory is at least largeModelMinMemoryGB.
  static const std::vector<std::string>& largeModelIDs();
  static bool isRecommended(const std::string& modelID, double systemMemoryGB);
  static bool isRecommendedOnThisSystem(const std::string& modelID) {
    return isRecommended(modelID, systemMemoryGB());
  }
  // The manifest's minimum, 16 without one.
  static double requiredMemoryGB(const std::string& modelID);

  // ---- What the local runtime can run ----

  // The "model_type" values of config.json that the CPU runtime instantiates.
  static const std::set<std::string>& registeredModelTypes();
  // A built-in model's architecture as the catalogue knows it; for any other model, the
  // "model_type" of the config.json in its folder. nullopt when unknown.
  static std::optional<std::string> modelType(const std::string& modelID);
  // Whether the model's architecture is one of registeredModelTypes(). Models the runtime
  // cannot run show as unsupported rather than failing when they are loaded.
  static bool isRunnable(const std::string& modelID);

  // ---- Lookup ----

  // A built-in manifest, else the discovered table, else a model linked into
  // baseDirectory() (remembered in the table once found). Misses are not remembered.
  static std::optional<LocalMLXTextModelManifest> manifest(const std::string& modelID);
  static std::optional<std::filesystem::path> directory(const std::string& modelID);
  static std::filesystem::path directory(const LocalMLXTextModelManifest& manifest);
  static std::filesystem::path directory(const LocalMLXTextModelCompanionManifest& companion);
  static std::optional<std::filesystem::path> companionDirectory(const LocalMLXTextModelManifest& manifest);

  // The drafter of the three Qwen3.8 27B models; nullopt for any other id.
  static std::optional<LocalMLXTextModelCompanionManifest> dflashDrafter(const std::string& modelID);
  // baseDirectory()/<name>-q4g64-v1.safetensors, the drafter's quantised weight snapshot.
  static std::filesystem::path dflashDrafterSnapshot(const std::string& drafterDirectoryName);

  // ---- Installation ----

  // Every listed file present and whole (see status).
  static bool isInstalled(const LocalMLXTextModelCompanionManifest& companion);
  // Installation state of the model and its companion. A file counts as whole when its
  // size equals the listed one; where a manifest holds no exact sizes, a weight file
  // counts as whole when its size equals what its own header declares.
  static LocalMLXTextModelStatus status(const std::string& modelID);
  // The files of the model and its companion whose SHA-256 is listed and differs from the
  // file's (companion files prefixed "companion/"), including listed files that cannot be
  // read. Empty when all listed digests match or none are listed. Reads each listed file
  // whole, so it is for once after a download or before a first load, off the main thread.
  static std::vector<std::string> digestMismatches(const LocalMLXTextModelManifest& manifest);

  // vlm exactly for a multimodal model asked with multimodal attachments.
  static Backend resolveBackend(LocalMLXTextModelModality modality, bool hasMultimodalAttachments);
};

inline constexpr EnumTable<LocalMLXTextModelRegistry::Backend, 2> kLocalMLXBackendTable{{{
    {LocalMLXTextModelRegistry::Backend::llm, "llm"},
    {LocalMLXTextModelRegistry::Backend::vlm, "vlm"},
}}};

}  // namespace parlix
