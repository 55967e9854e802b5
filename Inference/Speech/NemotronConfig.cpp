// config.json of Nemotron streaming checkpoints, with range and consistency checks.
#include "Inference/Speech/NemotronConfig.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/ModelFile.h"
#include "Inference/Speech/ConfigFields.h"

namespace parlix::inference {
namespace {

using nlohmann::json;

LogMelSettings featuresOf(const ConfigFields& f) {
  LogMelSettings s;
  s.sampleRate = f.integer("sample_rate", 16000, 16000, 16000);
  s.melBins = f.integer("features", 128, 1, 512);
  s.fftSize = f.integer("n_fft", 512, 16, 8192);
  const double windowSeconds = f.number("window_size", 0.025, 1e-4, 1.0);
  const double strideSeconds = f.number("window_stride", 0.01, 1e-4, 1.0);
  s.windowLength = int(windowSeconds * s.sampleRate);
  s.hopLength = int(strideSeconds * s.sampleRate);
  if (s.windowLength < 2 || s.windowLength > s.fftSize) f.fail("window_size", "does not fit the FFT");
  if (s.hopLength < 1) f.fail("window_stride", "is shorter than a sample");
  if (f.text("window", "hann") != "hann") f.fail("window", "is not supported (hann)");
  s.symmetricWindow = true;
  s.preemphasis = f.has("preemph") ? f.number("preemph", 0.97, 0.0, 1.0) : 0.97;
  const std::string normalize = f.text("normalize", "NA");
  // Features normalised over the whole utterance cannot be streamed; this family is
  // trained without.
  if (normalize != "NA" && normalize != "None" && normalize != "none" && normalize != "")
    f.fail("normalize", "\"" + normalize + "\" is not supported (NA)");
  s.logGuard = f.number("log_zero_guard_value", 1.0 / 16777216.0, 0.0, 1.0);
  if (f.integer("pad_to", 0, 0, 1 << 20) != 0) f.fail("pad_to", "is not supported (0)");
  s.padding = LogMelSettings::Padding::zeros;
  s.log = LogMelSettings::Log::naturalGuarded;
  s.keepLastFrame = true;
  return s;
}

NemotronEncoderConfig encoderOf(const ConfigFields& f, const json& root) {
  NemotronEncoderConfig c;
  c.featIn = f.integer("feat_in", std::nullopt, 1, 512);
  c.layers = f.integer("n_layers", std::nullopt, 1, 256);
  c.width = f.integer("d_model", std::nullopt, 2, 16384);
  c.heads = f.integer("n_heads", std::nullopt, 1, 256);
  c.ffnWidth = c.width * f.integer("ff_expansion_factor", 4, 1, 64);
  c.subsamplingFactor = f.integer("subsampling_factor", 8, 2, 64);
  c.subsamplingChannels = f.integer("subsampling_conv_channels", 256, 1, 4096);
  c.convKernel = f.integer("conv_kernel_size", 9, 1, 255);
  c.useBias = f.flag("use_bias", false);
  c.xscaling = f.flag("xscaling", false);
  if (c.width % c.heads != 0) f.fail("d_model", "is not a multiple of n_heads");
  if ((c.subsamplingFactor & (c.subsamplingFactor - 1)) != 0) f.fail("subsampling_factor", "is not a power of two");
  if (!f.flag("causal_downsampling", true)) f.fail("causal_downsampling", "must be true for streaming");
  if (f.has("conv_context_size")) {
    const json& ctx = root["encoder"]["conv_context_size"];
    const bool causal = ctx == "causal" || (ctx.is_array() && ctx.size() == 2 && ctx[0] == c.convKernel - 1 && ctx[1] == 0);
    if (!causal) f.fail("conv_context_size", ctx.dump() + " is not causal");
  }
  if (f.text("conv_norm_type", "layer_norm") != "layer_norm") f.fail("conv_norm_type", "is not supported (layer_norm)");
  if (f.text("self_attention_model", "rel_pos") != "rel_pos") f.fail("self_attention_model", "is not supported (rel_pos)");
  if (f.text("att_context_style", "chunked_limited") != "chunked_limited")
    f.fail("att_context_style", "is not supported (chunked_limited)");
  return c;
}

// [left, right] from a JSON pair.
bool contextPair(const json& j, int& left, int& right) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_number_integer() || !j[1].is_number_integer()) return false;
  left = j[0].get<int>();
  right = j[1].get<int>();
  return left >= 0 && left <= 100000 && right >= 0 && right <= 10000;
}

}  // namespace

int NemotronEncoderConfig::subsamplingSteps() const {
  int steps = 0;
  for (int f = subsamplingFactor; f > 1; f /= 2) ++steps;
  return steps;
}

int NemotronEncoderConfig::subsampledBins() const {
  int bins = featIn;
  for (int i = 0; i < subsamplingSteps(); ++i) bins = bins / 2 + 1;
  return bins;
}

int NemotronConfig::promptIndex(std::string_view language) const {
  if (const auto it = promptDictionary.find(language); it != promptDictionary.end()) return it->second;
  if (!language.empty() && language.find('-') == std::string_view::npos) {
    for (const auto& [key, index] : promptDictionary)
      if (key.size() > language.size() && key.compare(0, language.size(), language) == 0 && key[language.size()] == '-')
        return index;
  }
  if (const auto it = promptDictionary.find(defaultLanguage); it != promptDictionary.end()) return it->second;
  return 0;
}

NemotronConfig NemotronConfig::parse(std::string_view text) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) throw InferenceError("config.json: not a JSON object");
  const ConfigFields top(root, "");
  const std::string type = top.text("model_type", std::nullopt);
  if (type != "nemotron_asr") top.fail("model_type", "\"" + type + "\" is not supported (nemotron_asr)");
  NemotronConfig c;
  c.features = featuresOf(ConfigFields(top.object("preprocessor"), "preprocessor."));
  const ConfigFields enc(top.object("encoder"), "encoder.");
  c.encoder = encoderOf(enc, root);
  if (c.encoder.featIn != c.features.melBins) enc.fail("feat_in", "differs from preprocessor.features");

  int left = 56, right = 13;
  const json* context = nullptr;
  if (root.contains("default_att_context_size")) context = &root["default_att_context_size"];
  else if (root["encoder"].contains("att_context_size") && root["encoder"]["att_context_size"].is_array() &&
           !root["encoder"]["att_context_size"].empty())
    context = &root["encoder"]["att_context_size"][0];
  if (context && !contextPair(*context, left, right)) top.fail("default_att_context_size", "is not a [left, right] pair");
  c.encoder.leftContext = left;
  c.encoder.rightContext = right;

  const ConfigFields prompt(top.object("prompt"), "prompt.");
  c.prompts = prompt.integer("num_prompts", 128, 1, 4096);
  c.promptHidden = prompt.integer("prompt_hidden", 2 * c.encoder.width, 1, 65536);
  if (prompt.has("prompt_dictionary")) {
    const json& d = root["prompt"]["prompt_dictionary"];
    if (!d.is_object()) prompt.fail("prompt_dictionary", "is not an object");
    for (const auto& [key, value] : d.items()) {
      if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() >= c.prompts)
        prompt.fail("prompt_dictionary", "entry " + key + " is not an index below num_prompts");
      c.promptDictionary[key] = value.get<int>();
    }
  }
  c.defaultLanguage = top.text("default_language", "auto");

  const ConfigFields dec(top.object("decoder"), "decoder.");
  c.predHidden = dec.integer("pred_hidden", std::nullopt, 1, 16384);
  c.predLayers = dec.integer("pred_rnn_layers", std::nullopt, 1, 16);
  c.vocabSize = dec.integer("vocab_size", std::nullopt, 1, 1 << 22);
  if (!dec.flag("blank_as_pad", true)) dec.fail("blank_as_pad", "must be true");

  const ConfigFields joint(top.object("joint"), "joint.");
  c.jointHidden = joint.integer("joint_hidden", std::nullopt, 1, 16384);
  const std::string activation = joint.text("activation", "relu");
  if (activation == "relu") c.jointActivation = JointActivation::relu;
  else if (activation == "sigmoid") c.jointActivation = JointActivation::sigmoid;
  else if (activation == "tanh") c.jointActivation = JointActivation::tanh;
  else joint.fail("activation", "\"" + activation + "\" is not supported (relu, sigmoid, tanh)");
  if (joint.integer("encoder_hidden", c.encoder.width, 1, 16384) != c.encoder.width)
    joint.fail("encoder_hidden", "differs from encoder.d_model");
  if (joint.integer("pred_hidden", c.predHidden, 1, 16384) != c.predHidden)
    joint.fail("pred_hidden", "differs from decoder.pred_hidden");
  if (joint.integer("num_classes", c.vocabSize, 1, 1 << 22) != c.vocabSize)
    joint.fail("num_classes", "differs from decoder.vocab_size");

  c.maxSymbols = top.integer("max_symbols", 10, 1, 1000);
  if (root.contains("vocabulary")) {
    const json& v = root["vocabulary"];
    if (!v.is_array()) top.fail("vocabulary", "is not a list");
    for (const json& piece : v) {
      if (!piece.is_string()) top.fail("vocabulary", "holds a piece that is not a string");
      c.vocabulary.push_back(piece.get<std::string>());
    }
    if (int(c.vocabulary.size()) != c.vocabSize) top.fail("vocabulary", "does not hold decoder.vocab_size pieces");
  }
  c.quantization = QuantizationConfig::fromConfig(root);
  return c;
}

NemotronConfig NemotronConfig::load(const std::filesystem::path& directory) {
  return parse(readModelFile(directory, "config.json"));
}

}  // namespace parlix::inference
