// The configuration of a Qwen3-ASR checkpoint: its audio encoder, its Qwen3 text decoder,
// the audio placeholder tokens and the quantisation the weights were written with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Inference/Audio/AudioEncoderLayer.h"
#include "Inference/LM/Qwen3Config.h"

namespace parlix::inference {

struct Qwen3ASRAudioConfig {
  int melBins = 128;
  int layers = 0;
  int heads = 0;
  int ffnWidth = 0;
  int width = 0;              // d_model
  int outputWidth = 0;        // output_dim: the decoder's hidden size
  int downsampleChannels = 0; // downsample_hidden_size
  int window = 50;            // n_window: convolution chunks are 2·window feature frames
  int windowInfer = 800;      // n_window_infer: attention windows, in feature frames
  int maxSourcePositions = 1500;
  EncoderActivation activation = EncoderActivation::gelu;

  int chunkFrames() const { return 2 * window; }
  // Attention windows are this many convolution chunks long.
  int chunksPerWindow() const { return windowInfer / chunkFrames(); }
};

// How group-quantised weights were written: a default and per-layer overrides (by the
// layer's name, such as "model.layers.3.mlp.down_proj"). Absent when nothing is quantised.
struct QuantizationConfig {
  struct Entry {
    int bits = 4;
    int groupSize = 64;
  };
  std::optional<Entry> defaults;
  std::map<std::string, Entry, std::less<>> layers;

  // What the config says a layer was written with; nullopt when it says nothing.
  std::optional<Entry> forLayer(std::string_view name) const;
  // The "quantization" (or "quantization_config") object of an MLX conversion's
  // config.json: bits and group_size for all, objects for single layers, false for a
  // layer left unquantised. Throws InferenceError naming the field for anything else.
  static QuantizationConfig fromConfig(const nlohmann::json& root);
};

struct Qwen3ASRConfig {
  Qwen3ASRAudioConfig audio;
  Qwen3Config text;
  int32_t audioTokenId = 0;
  std::optional<int32_t> audioStartTokenId, audioEndTokenId;
  std::vector<std::string> supportLanguages;
  QuantizationConfig quantization;

  // The folder's config.json, either as the model's authors write it (the encoder and
  // decoder inside "thinker_config") or flattened. Throws InferenceError naming the field
  // for a missing, mistyped, implausible or mutually inconsistent value, and for another
  // model_type.
  static Qwen3ASRConfig parse(std::string_view json);
  static Qwen3ASRConfig load(const std::filesystem::path& modelDirectory);
};

}  // namespace parlix::inference
