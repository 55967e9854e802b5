// The hyper-parameters of a Qwen3 decoder, read from the model folder's config.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "Inference/Core/Rope.h"

namespace parlix::inference {

struct Qwen3Config {
  int hiddenSize = 0;
  int intermediateSize = 0;
  int layers = 0;
  int heads = 0;
  int kvHeads = 0;
  int headDim = 0;
  int vocabSize = 0;
  int maxPositionEmbeddings = 32768;
  float rmsNormEps = 1e-6f;
  double ropeTheta = 1000000.0;
  RopeScaling ropeScaling;
  bool tieWordEmbeddings = false;
  bool attentionBias = false;
  std::vector<int32_t> eosTokenIds;
  std::optional<int32_t> bosTokenId;

  // Throws InferenceError naming the field for a missing, mistyped or implausible value,
  // an unsupported model_type or rope_scaling.
  static Qwen3Config parse(std::string_view json);
  static Qwen3Config load(const std::filesystem::path& modelDirectory);
};

}  // namespace parlix::inference
