// config.json parsing with range checks.
#include "Inference/LM/Qwen3Config.h"

#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/ModelFile.h"

namespace parlix::inference {
namespace {

using nlohmann::json;

// Where the object being read sits, for error texts ("config.json", "config.json text_config").
thread_local std::string_view tWhere = "config.json";

[[noreturn]] void bad(const std::string& why) { throw InferenceError(std::string(tWhere) + ": " + why); }

int intField(const json& j, const char* key, std::optional<int> fallback, int lo, int hi) {
  if (!j.contains(key) || j[key].is_null()) {
    if (!fallback) bad(std::string("missing ") + key);
    return *fallback;
  }
  if (!j[key].is_number_integer()) bad(std::string(key) + " is not an integer");
  const int64_t v = j[key].get<int64_t>();
  if (v < lo || v > hi) bad(std::string(key) + " = " + std::to_string(v) + " is out of range");
  return int(v);
}

double numberField(const json& j, const char* key, double fallback) {
  if (!j.contains(key) || j[key].is_null()) return fallback;
  if (!j[key].is_number()) bad(std::string(key) + " is not a number");
  return j[key].get<double>();
}

std::vector<int32_t> idList(const json& j) {
  std::vector<int32_t> out;
  if (j.is_number_integer()) out.push_back(j.get<int32_t>());
  else if (j.is_array())
    for (const auto& v : j)
      if (v.is_number_integer()) out.push_back(v.get<int32_t>());
  return out;
}

}  // namespace

Qwen3Config Qwen3Config::parse(std::string_view text) {
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw InferenceError("config.json: not a JSON object");
  return fromJson(j, "config.json", true);
}

Qwen3Config Qwen3Config::fromJson(const json& j, std::string_view where, bool checkModelType) {
  tWhere = where;
  if (!j.is_object()) bad("not a JSON object");
  const std::string type = j.value("model_type", std::string());
  if (checkModelType && type != "qwen3") bad("model_type \"" + type + "\" is not supported (qwen3)");
  Qwen3Config c;
  c.hiddenSize = intField(j, "hidden_size", std::nullopt, 1, 65536);
  c.intermediateSize = intField(j, "intermediate_size", std::nullopt, 1, 262144);
  c.layers = intField(j, "num_hidden_layers", std::nullopt, 1, 1024);
  c.heads = intField(j, "num_attention_heads", std::nullopt, 1, 1024);
  c.kvHeads = intField(j, "num_key_value_heads", c.heads, 1, 1024);
  c.headDim = intField(j, "head_dim", c.hiddenSize / c.heads, 2, 4096);
  c.vocabSize = intField(j, "vocab_size", std::nullopt, 1, 10'000'000);
  c.maxPositionEmbeddings = intField(j, "max_position_embeddings", 32768, 1, 1 << 24);
  c.rmsNormEps = float(numberField(j, "rms_norm_eps", 1e-6));
  c.ropeTheta = numberField(j, "rope_theta", 1000000.0);
  c.tieWordEmbeddings = j.value("tie_word_embeddings", false);
  c.attentionBias = j.value("attention_bias", false);
  if (c.heads % c.kvHeads != 0) bad("num_attention_heads is not a multiple of num_key_value_heads");
  if (c.heads / c.kvHeads > 32) bad("more than 32 query heads per key-value head");
  if (c.headDim % 2 != 0) bad("head_dim must be even");
  if (!(c.ropeTheta > 1.0)) bad("rope_theta must be greater than 1");
  if (!(c.rmsNormEps > 0)) bad("rms_norm_eps must be positive");

  if (j.contains("rope_scaling") && !j["rope_scaling"].is_null()) {
    const json& s = j["rope_scaling"];
    if (!s.is_object()) bad("rope_scaling is not an object");
    const std::string kind = s.value("rope_type", s.value("type", std::string("default")));
    RopeScaling& r = c.ropeScaling;
    if (kind == "default") {
      r.type = RopeScaling::Type::none;
    } else if (kind == "linear" || kind == "yarn") {
      r.type = kind == "linear" ? RopeScaling::Type::linear : RopeScaling::Type::yarn;
      r.factor = numberField(s, "factor", 0);
      if (!(r.factor >= 1.0)) bad("rope_scaling factor must be at least 1");
      r.originalMaxPositions = intField(s, "original_max_position_embeddings", 0, 0, 1 << 24);
      r.betaFast = numberField(s, "beta_fast", 32.0);
      r.betaSlow = numberField(s, "beta_slow", 1.0);
      r.attentionFactor = numberField(s, "attention_factor", 0.0);
      r.mscale = numberField(s, "mscale", 0.0);
      r.mscaleAllDim = numberField(s, "mscale_all_dim", 0.0);
    } else {
      bad("rope_scaling type \"" + kind + "\" is not supported (linear, yarn)");
    }
  }
  if (j.contains("eos_token_id")) c.eosTokenIds = idList(j["eos_token_id"]);
  if (j.contains("bos_token_id") && j["bos_token_id"].is_number_integer()) c.bosTokenId = j["bos_token_id"].get<int32_t>();
  return c;
}

Qwen3Config Qwen3Config::load(const std::filesystem::path& modelDirectory) {
  return parse(readModelFile(modelDirectory, "config.json"));
}

}  // namespace parlix::inference
