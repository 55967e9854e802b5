// Loading and applying linear layers.
#include "Inference/Core/Linear.h"

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

std::vector<float> loadVector(const WeightStore& store, const std::string& name, int size) {
  const TensorView& t = store.require(name);
  if (t.shape.size() != 1 || t.shape[0] != size)
    throw InferenceError("tensor " + name + ": expected shape [" + std::to_string(size) + "]");
  std::vector<float> out(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) {
    switch (t.dtype) {
      case DType::f32: out[size_t(i)] = t.data<float>()[i]; break;
      case DType::f16: out[size_t(i)] = f16ToFloat(t.data<uint16_t>()[i]); break;
      case DType::bf16: out[size_t(i)] = bf16ToFloat(t.data<uint16_t>()[i]); break;
      default: throw InferenceError("tensor " + name + ": dtype must be f32, f16 or bf16");
    }
  }
  return out;
}

namespace {

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

const TensorView& floatTensor(const WeightStore& store, const std::string& name, const std::vector<int64_t>& shape) {
  const TensorView& t = store.require(name);
  if (t.shape != shape) throw InferenceError("tensor " + name + ": expected shape " + shapeText(shape));
  if (t.dtype != DType::f32 && t.dtype != DType::f16 && t.dtype != DType::bf16)
    throw InferenceError("tensor " + name + ": dtype must be f32, f16 or bf16");
  return t;
}

}  // namespace

std::vector<float> loadTensor(const WeightStore& store, const std::string& name, const std::vector<int64_t>& shape) {
  const TensorView& t = floatTensor(store, name, shape);
  std::vector<float> out(size_t(t.elementCount()));
  for (size_t i = 0; i < out.size(); ++i) {
    switch (t.dtype) {
      case DType::f32: out[i] = t.data<float>()[i]; break;
      case DType::f16: out[i] = f16ToFloat(t.data<uint16_t>()[i]); break;
      default: out[i] = bf16ToFloat(t.data<uint16_t>()[i]); break;
    }
  }
  return out;
}

WeightMatrix denseTensor(const WeightStore& store, const std::string& name, const std::vector<int64_t>& shape, int rows,
                         int cols, const KernelSet& kernels) {
  const TensorView& t = floatTensor(store, name, shape);
  if (t.elementCount() != int64_t(rows) * int64_t(cols))
    throw InferenceError("tensor " + name + ": does not hold " + std::to_string(rows) + " × " + std::to_string(cols));
  return WeightMatrix::dense({t.bytes.data(), t.dtype, rows, cols}, kernels);
}

Linear Linear::fromStore(const WeightStore& store, const std::string& name, int rows, int cols,
                         const KernelSet& kernels, bool withBias) {
  Linear layer;
  layer.weight = WeightMatrix::fromStore(store, name, rows, cols, kernels);
  if (withBias) layer.bias = loadVector(store, name + ".bias", rows);
  return layer;
}

void Linear::apply(const float* x, int tokens, float* y, ActivationScratch& scratch, ThreadPool& pool) const {
  weight.multiply(x, tokens, y, scratch, pool);
  if (bias.empty()) return;
  const int n = rows();
  auto add = [&](int t) {
    float* row = y + size_t(t) * size_t(n);
    for (int r = 0; r < n; ++r) row[r] += bias[size_t(r)];
  };
  if (tokens >= 16) pool.parallelFor(tokens, add);
  else for (int t = 0; t < tokens; ++t) add(t);
}

}  // namespace parlix::inference
