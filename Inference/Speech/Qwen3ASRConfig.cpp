// config.json of Qwen3-ASR checkpoints, with range and consistency checks.
#include "Inference/Speech/Qwen3ASRConfig.h"

#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/ModelFile.h"

namespace parlix::inference {
namespace {

using nlohmann::json;

[[noreturn]] void bad(const std::string& why) { throw InferenceError("config.json: " + why); }

int intField(const json& j, const std::string& where, const char* key, std::optional<int> fallback, int lo, int hi) {
  if (!j.contains(key) || j[key].is_null()) {
    if (!fallback) bad("missing " + where + key);
    return *fallback;
  }
  if (!j[key].is_number_integer()) bad(where + key + " is not an integer");
  const int64_t v = j[key].get<int64_t>();
  if (v < lo || v > hi) bad(where + key + " = " + std::to_string(v) + " is out of range");
  return int(v);
}

std::optional<int32_t> tokenId(const json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  if (!j[key].is_number_integer() || j[key].get<int64_t>() < 0 || j[key].get<int64_t>() > INT32_MAX)
    bad(std::string(key) + " is not a token id");
  return j[key].get<int32_t>();
}

Qwen3ASRAudioConfig audioConfig(const json& a) {
  if (!a.is_object()) bad("audio_config is not an object");
  const std::string w = "audio_config.";
  Qwen3ASRAudioConfig c;
  c.melBins = intField(a, w, "num_mel_bins", 128, 1, 512);
  c.layers = intField(a, w, "encoder_layers", std::nullopt, 1, 256);
  c.heads = intField(a, w, "encoder_attention_heads", std::nullopt, 1, 256);
  c.ffnWidth = intField(a, w, "encoder_ffn_dim", std::nullopt, 1, 65536);
  c.width = intField(a, w, "d_model", std::nullopt, 2, 16384);
  c.outputWidth = intField(a, w, "output_dim", std::nullopt, 1, 65536);
  c.downsampleChannels = intField(a, w, "downsample_hidden_size", 480, 1, 4096);
  c.window = intField(a, w, "n_window", 50, 1, 100000);
  c.windowInfer = intField(a, w, "n_window_infer", 800, 1, 1000000);
  c.maxSourcePositions = intField(a, w, "max_source_positions", 1500, 1, 1 << 20);
  const std::string activation = a.value("activation_function", std::string("gelu"));
  const auto named = encoderActivationNamed(activation);
  if (!named) bad("audio_config.activation_function \"" + activation + "\" is not supported (gelu)");
  c.activation = *named;
  if (c.width % c.heads != 0 || (c.width / c.heads) % 2 != 0)
    bad("audio_config.d_model is not a multiple of an even head size");
  if (c.windowInfer % c.chunkFrames() != 0)
    bad("audio_config.n_window_infer is not a whole number of convolution chunks (2·n_window)");
  return c;
}

QuantizationConfig::Entry quantEntry(const json& q, const std::string& where) {
  if (!q.is_object()) bad(where + " is not an object");
  if (q.contains("mode") && q["mode"] != "affine") bad(where + ".mode " + q["mode"].dump() + " is not supported (affine)");
  QuantizationConfig::Entry e;
  e.bits = intField(q, where + ".", "bits", std::nullopt, 1, 16);
  e.groupSize = intField(q, where + ".", "group_size", std::nullopt, 1, 1 << 16);
  if (e.bits != 4 && e.bits != 8) bad(where + ".bits = " + std::to_string(e.bits) + " is not supported (4 or 8)");
  if (e.groupSize != 32 && e.groupSize != 64 && e.groupSize != 128)
    bad(where + ".group_size = " + std::to_string(e.groupSize) + " is not supported (32, 64 or 128)");
  return e;
}

}  // namespace

QuantizationConfig QuantizationConfig::fromConfig(const json& root) {
  QuantizationConfig out;
  const char* key = root.contains("quantization") ? "quantization" : "quantization_config";
  if (!root.contains(key) || root[key].is_null()) return out;
  const json& q = root[key];
  if (!q.is_object()) bad(std::string(key) + " is not an object");
  json global = json::object();
  for (const auto& [name, value] : q.items()) {
    if (value.is_object()) out.layers[name] = quantEntry(value, std::string(key) + "." + name);
    else if (value.is_boolean() && !value.get<bool>()) continue;  // a layer left unquantised
    else global[name] = value;
  }
  if (global.contains("bits") || global.contains("group_size")) out.defaults = quantEntry(global, key);
  return out;
}

std::optional<QuantizationConfig::Entry> QuantizationConfig::forLayer(std::string_view name) const {
  if (const auto it = layers.find(name); it != layers.end()) return it->second;
  return defaults;
}

Qwen3ASRConfig Qwen3ASRConfig::parse(std::string_view text) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) bad("not a JSON object");
  const std::string type = root.value("model_type", std::string());
  if (type != "qwen3_asr") bad("model_type \"" + type + "\" is not supported (qwen3_asr)");
  // The authors' layout nests the two halves in thinker_config; converters may flatten it.
  const json& thinker = root.contains("thinker_config") ? root["thinker_config"] : root;
  if (!thinker.is_object()) bad("thinker_config is not an object");
  if (thinker.contains("model_type") && thinker["model_type"] != "qwen3_asr_thinker" && &thinker != &root)
    bad("thinker_config.model_type " + thinker["model_type"].dump() + " is not supported (qwen3_asr_thinker)");
  if (!thinker.contains("audio_config")) bad("missing audio_config");
  if (!thinker.contains("text_config")) bad("missing text_config");

  Qwen3ASRConfig c;
  c.audio = audioConfig(thinker["audio_config"]);
  c.text = Qwen3Config::fromJson(thinker["text_config"], "config.json text_config", false);
  const auto audioToken = tokenId(thinker, "audio_token_id");
  if (!audioToken) bad("missing audio_token_id");
  c.audioTokenId = *audioToken;
  c.audioStartTokenId = tokenId(thinker, "audio_start_token_id");
  c.audioEndTokenId = tokenId(thinker, "audio_end_token_id");
  for (const auto id : {std::optional(c.audioTokenId), c.audioStartTokenId, c.audioEndTokenId})
    if (id && *id >= c.text.vocabSize) bad("audio token id " + std::to_string(*id) + " is outside the vocabulary");
  if (c.audio.outputWidth != c.text.hiddenSize)
    bad("audio_config.output_dim (" + std::to_string(c.audio.outputWidth) + ") differs from text_config.hidden_size (" +
        std::to_string(c.text.hiddenSize) + ")");
  const json& languages = root.contains("support_languages") ? root["support_languages"] : thinker.value("support_languages", json());
  if (languages.is_array())
    for (const auto& l : languages)
      if (l.is_string()) c.supportLanguages.push_back(l.get<std::string>());
  c.quantization = QuantizationConfig::fromConfig(root);
  return c;
}

Qwen3ASRConfig Qwen3ASRConfig::load(const std::filesystem::path& modelDirectory) {
  return parse(readModelFile(modelDirectory, "config.json"));
}

}  // namespace parlix::inference
