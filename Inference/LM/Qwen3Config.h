// The hyper-parameters of a Qwen3 decoder, read from the model folder's config.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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
  // The same from a parsed object, such as the text part of a speech model's config;
  // where names the object in errors ("config.json", "config.json text_config").
  // checkModelType: a model_type other than qwen3 is refused (a nested text config may
  // carry the enclosing model's own type name, or none). Multimodal rope_scaling that
  // gives every position the same index on all axes (mrope_section with rope_type
  // default) is plain rotary embedding and accepted as such.
  static Qwen3Config fromJson(const nlohmann::json& object, std::string_view where, bool checkModelType);
};

}  // namespace parlix::inference
