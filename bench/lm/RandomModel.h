// Writes a random-weight, 4-bit Qwen3 model folder of a given shape (for benchmarks).
#pragma once

#include <cstdint>
#include <filesystem>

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

}  // namespace parlix::inference::bench
