// The description of one local text model (its hub repository, folder, memory figures,
// abilities and exact file list), its optional companion model, and the series that group
// a model's quantisations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class LocalMLXTextModelModality {
  text,        // takes text only
  multimodal,  // also takes images and other attachments
};

inline constexpr EnumTable<LocalMLXTextModelModality, 2> kLocalMLXTextModelModalityTable{{{
    {LocalMLXTextModelModality::text, "text"},
    {LocalMLXTextModelModality::multimodal, "multimodal"},
}}};

// A second model installed beside a main model (a speculative drafter). A value; any thread.
struct LocalMLXTextModelCompanionManifest {
  std::string modelID;   // hub repository, "organisation/name"
  std::string revision;  // 40 lower-case hexadecimal digits
  std::string dirName;   // its own folder under the local models folder
  std::map<std::string, int64_t> files;  // path relative to its folder → exact bytes
  // Expected lower-case SHA-256 of a file, where it is known; installers verify with it.
  std::map<std::string, std::string> sha256 = {};

  bool operator==(const LocalMLXTextModelCompanionManifest&) const = default;
};

// One local text model. Immutable value; any thread. Memory figures: MB = 2^20 bytes,
// GB = 2^30 bytes.
struct LocalMLXTextModelManifest {
  std::string modelID;  // hub repository, "organisation/name"; the model's key everywhere
  std::string dirName;  // its folder under the local models folder
  std::string displayName;
  std::string sizeText;  // "约 351 MB"
  std::optional<int64_t> typicalTextMemoryMB;
  LocalMLXTextModelModality modality = LocalMLXTextModelModality::text;
  bool supportsThinking = false;
  bool supportsAudioInput = false;
  std::optional<double> minMemoryGB;                // recommended only from this much memory on
  std::optional<int64_t> decodeWeightBytesOverride;  // bytes one decoded token reads, when below weightBytes
  std::optional<int64_t> estimatedTextMemoryMB;
  std::optional<double> referenceDecodeTPS;  // tokens per second on the reference machine
  std::optional<LocalMLXTextModelCompanionManifest> companion;
  std::map<std::string, int64_t> files;  // path relative to the model folder → bytes
  // Whether `files` holds each file's exact size. Where the sizes are only known as a
  // total, installation checks judge weight files by their own headers instead.
  bool exactFileSizes = true;
  // Expected lower-case SHA-256 of a file, where it is known; installers verify with it.
  std::map<std::string, std::string> sha256 = {};

  // Bytes of the files whose path ends in ".safetensors".
  int64_t weightBytes() const;
  // Bytes read per decoded token: the override when present, else weightBytes().
  int64_t decodeBytes() const;
  // The first of "bf16", "8bit", "6bit", "5bit", "4bit", "3bit", "2bit" found in the
  // lower-cased modelID; nullopt when none is.
  std::optional<std::string> quantizationLabel() const;

  bool operator==(const LocalMLXTextModelManifest&) const = default;
};

// One quantisation of a series. A value; any thread.
struct LocalMLXTextModelSeriesVariant {
  std::string id;  // "4bit", "8bit", "bf16"
  std::string label;
  std::string typicalMemoryText;  // "约 2 GB"
  LocalMLXTextModelManifest manifest;

  bool operator==(const LocalMLXTextModelSeriesVariant&) const = default;
};

// The quantisations of one model, in display order; the first is the default. A value.
struct LocalMLXTextModelSeries {
  std::string id;
  std::string displayName;
  std::string versionDescription;
  std::vector<LocalMLXTextModelSeriesVariant> variants;

  std::vector<std::string> variantModelIDs() const;
  // The first variant; nullptr for a series without variants.
  const LocalMLXTextModelSeriesVariant* defaultVariant() const;
  // The first variant whose manifest has exactly this modelID; nullptr when none has.
  const LocalMLXTextModelSeriesVariant* variant(const std::string& modelID) const;

  bool operator==(const LocalMLXTextModelSeries&) const = default;
};

}  // namespace parlix
