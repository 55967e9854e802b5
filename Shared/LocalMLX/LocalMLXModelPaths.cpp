// The local speech engines' model folders, through their series in the ASR catalogue.
#include "Shared/LocalMLX/LocalMLXModelPaths.h"

#include "Shared/ASR/ASRModelSeriesRegistry.h"

namespace parlix {
namespace {

// The active variant, else the default, else the first.
const ASRModelVariant* selectedVariant(EngineType engine) {
  const ASRModelSeries* series = ASRModelSeriesRegistry::series(engine);
  if (!series) return nullptr;
  if (const auto* active = series->variant(series->activeVariantID())) return active;
  if (const auto* fallback = series->variant(series->defaultVariantID)) return fallback;
  return &series->variants.front();
}

}  // namespace

std::optional<LocalMLXModelPaths::ModelConfig> LocalMLXModelPaths::config(EngineType engine) {
  const auto* v = selectedVariant(engine);
  if (!v) return std::nullopt;
  return ModelConfig{v->repoID, v->dirName, v->files, v->fileSizeText};
}

std::optional<std::string> LocalMLXModelPaths::repoID(EngineType engine) {
  const auto* v = selectedVariant(engine);
  return v ? std::optional(v->repoID) : std::nullopt;
}

std::vector<std::string> LocalMLXModelPaths::requiredFiles(EngineType engine) {
  std::vector<std::string> names;
  if (const auto* v = selectedVariant(engine)) {
    for (const auto& [name, size] : v->files) names.push_back(name);
  }
  return names;
}

std::map<std::string, int64_t> LocalMLXModelPaths::fileSizeEstimates(EngineType engine) {
  const auto* v = selectedVariant(engine);
  return v ? v->files : std::map<std::string, int64_t>{};
}

int64_t LocalMLXModelPaths::requiredDiskSpace(EngineType engine) {
  int64_t total = 0;
  for (const auto& [name, size] : fileSizeEstimates(engine)) total += size;
  return static_cast<int64_t>(static_cast<double>(total) * 1.1);
}

std::optional<std::filesystem::path> LocalMLXModelPaths::modelPath(EngineType engine) {
  const ASRModelSeries* series = ASRModelSeriesRegistry::series(engine);
  if (!series) return std::nullopt;
  return series->modelPath();
}

bool LocalMLXModelPaths::isModelInstalled(EngineType engine) {
  const ASRModelSeries* series = ASRModelSeriesRegistry::series(engine);
  return series && series->isModelInstalled();
}

}  // namespace parlix
