// A linear layer (weights and an optional bias) and the loading of small float tensors.
#pragma once

#include <string>
#include <vector>

#include "Inference/Core/Safetensors.h"
#include "Inference/Core/ThreadPool.h"
#include "Inference/Core/WeightMatrix.h"

namespace parlix::inference {

// The tensor `name` as floats, checked to hold exactly `size` f32, f16 or bf16 values.
// Throws InferenceError naming the tensor.
std::vector<float> loadVector(const WeightStore& store, const std::string& name, int size);
// The tensor `name` as floats, checked to have exactly `shape` and a float type.
std::vector<float> loadTensor(const WeightStore& store, const std::string& name, const std::vector<int64_t>& shape);
// A float tensor of exactly `shape` read as a dense rows × cols matrix (a 1×1
// convolution's kernel, say). Throws InferenceError naming the tensor.
WeightMatrix denseTensor(const WeightStore& store, const std::string& name, const std::vector<int64_t>& shape, int rows,
                         int cols, const KernelSet& kernels);

// y = W·x + b for every token. Immutable after load; any thread.
struct Linear {
  WeightMatrix weight;
  std::vector<float> bias;  // empty when the layer has none

  // "<name>.weight" (quantised or not) of rows × cols and, withBias, "<name>.bias".
  static Linear fromStore(const WeightStore& store, const std::string& name, int rows, int cols,
                          const KernelSet& kernels, bool withBias);

  int rows() const { return weight.rows(); }
  int cols() const { return weight.cols(); }
  // x holds tokens × cols floats, y tokens × rows. Inference pool.
  void apply(const float* x, int tokens, float* y, ActivationScratch& scratch, ThreadPool& pool) const;
};

}  // namespace parlix::inference
