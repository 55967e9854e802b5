// The built-in catalogue of local recognition models: series, downloadable variants,
// their folders on disk, the active variant and the variant that suits this machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/AppleSiliconChipCatalog.h"
#include "Shared/ASR/EngineType.h"

namespace parlix {

// One downloadable variant. `files` maps each file name to its expected size; `sha256`
// holds the expected lower-case hex digest of a file once it is known (empty until then),
// so that installers can verify contents rather than sizes only.
struct ASRModelVariant {
  std::string id{};
  std::string shortLabel{};
  std::string displayName{};
  std::string dirName{};
  std::string repoID{};
  std::map<std::string, int64_t> files{};
  std::map<std::string, std::string> sha256{};
  std::string fileSizeText{};
  double typicalMemoryGB = 0;

  int64_t totalFileBytes() const;
  std::string typicalMemoryText() const;  // "2.0 GB"
  std::string quantizationLabel() const;  // "4bit", "bf16", "FP16"
  bool operator==(const ASRModelVariant&) const = default;
};

// One series: a model family with its variants and its folders under the app's data folder
// (<data>/<seriesDirName>/models/<variant dirName>, and the file "active_variant").
// Immutable; the disk members read afresh on every call. Any thread.
struct ASRModelSeries {
  // Test builds only: a JSON file whose entries stand in for the catalogue's files and
  // digests of the variant folders it names, so that generated models can be installed:
  // {"<dirName>": {"<file>": {"bytes": n, "sha256": "<hex>"}}}. Honoured only in a process
  // that a test runner hosts.
  static constexpr const char* kTestManifestVariable = "PARLIX_TEST_MODEL_MANIFEST";

  std::string seriesDirName;
  std::string versionDescription;
  std::vector<ASRModelVariant> variants;
  std::string defaultVariantID;

  const ASRModelVariant* variant(const std::string& id) const;
  const ASRModelVariant& defaultVariant() const;
  // The variant with the files and digests its folder is checked against: the
  // catalogue's, or the test manifest's (above) when one names the variant's folder.
  std::optional<ASRModelVariant> expectedVariant(const std::string& id) const;

  std::filesystem::path baseDirectory() const;
  std::filesystem::path modelsDirectory() const;
  // The folder of a variant of this series; nullopt for an id the catalogue does not hold,
  // so no outside text ever becomes a path.
  std::optional<std::filesystem::path> modelPath(const std::string& variantID) const;
  std::filesystem::path modelPath() const;  // of the active variant

  // The recorded variant when the file names one of this series (installed or not), else
  // the default; without a readable file the first installed variant, else the default.
  std::string activeVariantID() const;
  const ASRModelVariant& activeVariant() const;
  // Throws SharedError::invalidParameter for an id outside the series (nothing is written),
  // or the file system's error; the previous choice then stays in force.
  void setActiveVariantID(const std::string& id) const;

  // Every expected file present, and files over 1,000,000 bytes exactly their size.
  bool isModelInstalled(const std::string& variantID) const;
  bool isModelInstalled() const;
  std::vector<std::string> installedVariantIDs() const;
};

// A size class of the Qwen3-ASR series offered as one choice with several quantisations.
struct ASRModelVariantGroup {
  std::string id;
  std::string displayName;
  std::string shortDescription;
  std::string versionDescription;
  std::vector<std::string> variantIDs;  // never empty; the default first

  const std::string& defaultVariantID() const { return variantIDs.front(); }
  bool contains(const std::string& variantID) const;
  std::vector<ASRModelVariant> variants(const ASRModelSeries& series) const;
  bool operator==(const ASRModelVariantGroup&) const = default;
};

struct ASRLocalModelRecommendation {
  EngineType engineType = EngineType::qwenASRSwiftStreaming;
  std::string variantID{};
  bool operator==(const ASRLocalModelRecommendation&) const = default;
};

// The catalogue, built once on first use. Any thread.
struct ASRModelSeriesRegistry {
  static const ASRModelSeries& qwen3();
  static const ASRModelSeries& nemotron();
  static const ASRModelSeries& voxtral();
  static const std::vector<ASRModelVariantGroup>& qwen3VariantGroups();
  // The series of a local engine; nullptr for every other engine.
  static const ASRModelSeries* series(EngineType engine);

  // "1.7b-4bit" with at least 16 GB and a known bandwidth of at least 100 GB/s, else "0.6b-4bit".
  static ASRLocalModelRecommendation recommendation(double systemMemoryGB, const AppleChipInfo& chip);
  static ASRLocalModelRecommendation recommendationForCurrentSystem();
};

// The Qwen3-ASR series' folders and active variant.
struct Qwen3ASRPaths {
  static std::filesystem::path baseDirectory() { return ASRModelSeriesRegistry::qwen3().baseDirectory(); }
  static std::filesystem::path modelsDirectory() { return ASRModelSeriesRegistry::qwen3().modelsDirectory(); }
  static std::optional<std::filesystem::path> modelPath(const std::string& variantID) {
    return ASRModelSeriesRegistry::qwen3().modelPath(variantID);
  }
  static std::filesystem::path modelPath() { return ASRModelSeriesRegistry::qwen3().modelPath(); }
  static std::string activeVariantID() { return ASRModelSeriesRegistry::qwen3().activeVariantID(); }
  static void setActiveVariantID(const std::string& id) { ASRModelSeriesRegistry::qwen3().setActiveVariantID(id); }
  static bool isModelInstalled(const std::string& variantID) {
    return ASRModelSeriesRegistry::qwen3().isModelInstalled(variantID);
  }
  static bool isModelInstalled() { return ASRModelSeriesRegistry::qwen3().isModelInstalled(); }
  static std::vector<std::string> installedVariantIDs() { return ASRModelSeriesRegistry::qwen3().installedVariantIDs(); }
};

}  // namespace parlix
