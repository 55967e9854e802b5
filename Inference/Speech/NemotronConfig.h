// The configuration of a Nemotron streaming checkpoint as its MLX conversion writes it:
// the filter-bank features, the cache-aware FastConformer encoder, the language prompt,
// the transducer's prediction and joint networks, and the quantisation of the weights.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Inference/Audio/LogMelSpectrogram.h"
#include "Inference/Speech/Qwen3ASRConfig.h"

namespace parlix::inference {

struct NemotronEncoderConfig {
  int featIn = 128;
  int layers = 0;
  int width = 0;  // d_model
  int heads = 0;
  int ffnWidth = 0;  // d_model × ff_expansion_factor
  int subsamplingFactor = 8;
  int subsamplingChannels = 256;
  int convKernel = 9;
  int leftContext = 56;   // encoder frames a chunk's attention looks back
  int rightContext = 13;  // look-ahead it was trained with: native chunks are this + 1
  bool useBias = false;
  bool xscaling = false;
  int headDim() const { return width / heads; }
  int subsamplingSteps() const;  // log2(subsamplingFactor)
  // Feature bins left after the strided convolutions (each halves, rounding up).
  int subsampledBins() const;
};

struct NemotronConfig {
  LogMelSettings features;
  NemotronEncoderConfig encoder;
  int prompts = 128;          // num_prompts: width of the language one-hot
  int promptHidden = 2048;
  std::map<std::string, int, std::less<>> promptDictionary;
  std::string defaultLanguage = "auto";
  int predHidden = 640;
  int predLayers = 2;
  int vocabSize = 0;  // without the blank, which is the id after the last token
  int jointHidden = 640;
  enum class JointActivation { relu, sigmoid, tanh } jointActivation = JointActivation::relu;
  int maxSymbols = 10;  // tokens one encoder frame may emit
  std::vector<std::string> vocabulary;  // the pieces, when config.json lists them
  QuantizationConfig quantization;

  int blankId() const { return vocabSize; }
  // Seconds of audio per encoder frame.
  double frameSeconds() const {
    return double(encoder.subsamplingFactor * features.hopLength) / double(features.sampleRate);
  }
  // The prompt index of a language key ("en-US", "auto"): the key itself, else the one
  // whose language part matches a bare code ("en"), else the default language's, else 0.
  int promptIndex(std::string_view language) const;

  // Throws InferenceError naming the field for anything missing, mistyped, implausible,
  // inconsistent or outside what the runtime runs (a feature normalisation other than
  // none, attention other than relative-position chunked-limited, a non-causal
  // subsampling or convolution).
  static NemotronConfig parse(std::string_view json);
  static NemotronConfig load(const std::filesystem::path& modelDirectory);
};

}  // namespace parlix::inference
