// Where each local speech-recognition engine's model lives, what it consists of and whether
// it is installed, for the variant the engine's series has selected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/EngineType.h"

namespace parlix {

// Stateless; reads the series' active-variant file and the disk. Any thread. Engines
// without a local model get the empty answers (nullopt, empty, 0, false).
class LocalMLXModelPaths {
 public:
  struct ModelConfig {
    std::string repoID;
    std::string dirName;
    std::map<std::string, int64_t> files;  // file name → expected bytes
    std::string sizeText;

    bool operator==(const ModelConfig&) const = default;
  };

  static std::optional<ModelConfig> config(EngineType engine);
  static std::optional<std::string> repoID(EngineType engine);
  static std::vector<std::string> requiredFiles(EngineType engine);
  static std::map<std::string, int64_t> fileSizeEstimates(EngineType engine);
  // The files' total times 1.1, truncated.
  static int64_t requiredDiskSpace(EngineType engine);
  static std::optional<std::filesystem::path> modelPath(EngineType engine);
  static bool isModelInstalled(EngineType engine);
};

}  // namespace parlix
