// Random 4-bit model writer: safetensors header, then each tensor streamed out.
#include "bench/lm/RandomModel.h"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Inference/Core/DType.h"

namespace parlix::inference::bench {
namespace {

struct XorShift {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

}  // namespace

int64_t RandomTensor::bytes() const {
  int64_t n = dtype == "U32" ? 4 : 2;
  for (int64_t d : shape) n *= d;
  return n;
}

void addQuantised(std::vector<RandomTensor>& out, const std::string& name, int rows, int cols, int group) {
  // Uniform 4-bit codes around the bias give weights of spread about 1/sqrt(cols).
  const float scale = 1.0f / (4.6f * std::sqrt(float(cols)));
  out.push_back({name + ".weight", "U32", {rows, cols / 8}, RandomTensor::Fill::randomBits});
  out.push_back({name + ".scales", "BF16", {rows, cols / group}, RandomTensor::Fill::scale, scale});
  out.push_back({name + ".biases", "BF16", {rows, cols / group}, RandomTensor::Fill::bias, -7.5f * scale});
}

void writeRandomModel(const std::filesystem::path& folder, const ModelShape& s, uint64_t seed) {
  std::filesystem::create_directories(folder);
  const nlohmann::json config = {
      {"model_type", "qwen3"}, {"hidden_size", s.hidden}, {"intermediate_size", s.intermediate},
      {"num_hidden_layers", s.layers}, {"num_attention_heads", s.heads}, {"num_key_value_heads", s.kvHeads},
      {"head_dim", s.headDim}, {"vocab_size", s.vocab}, {"rms_norm_eps", 1e-6}, {"rope_theta", 1000000.0},
      {"max_position_embeddings", 40960}, {"tie_word_embeddings", true}, {"eos_token_id", 151645},
      {"quantization", {{"group_size", s.groupSize}, {"bits", 4}}}};
  std::ofstream(folder / "config.json") << config.dump(1);
  writeRandomSafetensors(folder / "model.safetensors", qwen3DecoderTensors(s), seed);
}

std::vector<RandomTensor> qwen3DecoderTensors(const ModelShape& s) {
  using Tensor = RandomTensor;
  std::vector<Tensor> tensors;
  addQuantised(tensors, "model.embed_tokens", s.vocab, s.hidden, s.groupSize);
  tensors.push_back({"model.norm.weight", "BF16", {s.hidden}, Tensor::Fill::one, 1.0f});
  const int q = s.heads * s.headDim, kv = s.kvHeads * s.headDim;
  for (int l = 0; l < s.layers; ++l) {
    const std::string p = "model.layers." + std::to_string(l) + ".";
    addQuantised(tensors, p + "self_attn.q_proj", q, s.hidden, s.groupSize);
    addQuantised(tensors, p + "self_attn.k_proj", kv, s.hidden, s.groupSize);
    addQuantised(tensors, p + "self_attn.v_proj", kv, s.hidden, s.groupSize);
    addQuantised(tensors, p + "self_attn.o_proj", s.hidden, q, s.groupSize);
    addQuantised(tensors, p + "mlp.gate_proj", s.intermediate, s.hidden, s.groupSize);
    addQuantised(tensors, p + "mlp.up_proj", s.intermediate, s.hidden, s.groupSize);
    addQuantised(tensors, p + "mlp.down_proj", s.hidden, s.intermediate, s.groupSize);
    for (const char* norm : {"input_layernorm.weight", "post_attention_layernorm.weight"})
      tensors.push_back({p + norm, "BF16", {s.hidden}, Tensor::Fill::one, 1.0f});
    for (const char* norm : {"self_attn.q_norm.weight", "self_attn.k_norm.weight"})
      tensors.push_back({p + norm, "BF16", {s.headDim}, Tensor::Fill::one, 1.0f});
  }
  return tensors;
}

void writeRandomSafetensors(const std::filesystem::path& file, const std::vector<RandomTensor>& tensors,
                            uint64_t seed) {
  using Tensor = RandomTensor;
  nlohmann::json header = nlohmann::json::object();
  int64_t offset = 0;
  for (const auto& t : tensors) {
    header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {offset, offset + t.bytes()}}};
    offset += t.bytes();
  }
  std::string text = header.dump();
  text.append((8 - text.size() % 8) % 8, ' ');
  std::ofstream out(file, std::ios::binary);
  uint64_t length = text.size();
  out.write(reinterpret_cast<const char*>(&length), 8);
  out.write(text.data(), std::streamsize(text.size()));
  XorShift rng{seed | 1};
  std::vector<uint64_t> buffer;
  for (const auto& t : tensors) {
    const size_t words = size_t(t.bytes() + 7) / 8;
    buffer.resize(words);
    if (t.fill == Tensor::Fill::randomBits) {
      for (auto& w : buffer) w = rng.next();
    } else if (t.fill == Tensor::Fill::spread) {
      auto* halves = reinterpret_cast<uint16_t*>(buffer.data());
      for (int64_t i = 0; i < t.bytes() / 2; ++i)
        halves[i] = floatToBf16(t.value * (float(rng.next() % 65536) / 32768.0f - 1.0f));
    } else {
      // Scales vary a little around their value so no two groups are alike.
      auto* halves = reinterpret_cast<uint16_t*>(buffer.data());
      for (int64_t i = 0; i < t.bytes() / 2; ++i) {
        const float jitter = t.fill == Tensor::Fill::one ? 1.0f : 0.75f + float(rng.next() % 1024) / 2048.0f;
        halves[i] = floatToBf16(t.value * jitter);
      }
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(t.bytes()));
  }
}

}  // namespace parlix::inference::bench
