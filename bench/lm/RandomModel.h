// Writes a random-weight, 4-bit Qwen3 model folder of a given shape (for benchmarks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace parlix::inference::bench {

struct ModelShape {
  int layers = 28;
  int hidden = 1024;
  int heads = 16;
  int kvHeads = 8;
  int headDim = 128;
  int intermediate = 3072;
  int vocab = 151936;
  int groupSize = 64;
};

// config.json and model.safetensors in folder: 4-bit affine groups with bf16 scales and
// biases, tied embeddings, weights of about the spread a trained model has.
void writeRandomModel(const std::filesystem::path& folder, const ModelShape& shape, uint64_t seed);

// One tensor of a random checkpoint and how it is filled: random words (packed weights),
// group scales or biases near `value`, ones, or bf16 values spread evenly in ±value.
struct RandomTensor {
  std::string name;
  std::string dtype;  // "U32" or "BF16"
  std::vector<int64_t> shape;
  enum class Fill { randomBits, scale, bias, one, spread } fill;
  float value = 0;
  int64_t bytes() const;
};

// A rows × cols matrix as 4-bit affine groups: weight, scales and biases.
void addQuantised(std::vector<RandomTensor>& out, const std::string& name, int rows, int cols, int group);
// The Qwen3 decoder's tensors under "model." (tied embeddings).
std::vector<RandomTensor> qwen3DecoderTensors(const ModelShape& shape);
// A safetensors file holding the tensors, streamed out one after the other.
void writeRandomSafetensors(const std::filesystem::path& file, const std::vector<RandomTensor>& tensors, uint64_t seed);

}  // namespace parlix::inference::bench
