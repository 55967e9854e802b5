// Convolution as a matrix product over unfolded patches.
#include "Inference/Audio/Conv2d.h"

#include <algorithm>
#include <cstring>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

Conv2d Conv2d::fromStore(const WeightStore& store, const std::string& name, int in, int out, int kernel,
                         int stride, int padding, const KernelSet& kernels) {
  const TensorView& w = store.require(name + ".weight");
  if (w.shape != std::vector<int64_t>{out, kernel, kernel, in})
    throw InferenceError("tensor " + name + ".weight: expected shape [" + std::to_string(out) + ", " +
                         std::to_string(kernel) + ", " + std::to_string(kernel) + ", " + std::to_string(in) + "]");
  if (w.dtype != DType::f32 && w.dtype != DType::f16 && w.dtype != DType::bf16)
    throw InferenceError("tensor " + name + ".weight: dtype must be f32, f16 or bf16");
  Conv2d conv;
  conv.linear_.weight = WeightMatrix::dense({w.bytes.data(), w.dtype, out, kernel * kernel * in}, kernels);
  conv.linear_.bias = loadVector(store, name + ".bias", out);
  conv.in_ = in;
  conv.out_ = out;
  conv.kernel_ = kernel;
  conv.stride_ = stride;
  conv.padding_ = padding;
  return conv;
}

void Conv2d::forward(const float* input, int height, int width, float* output, Conv2dScratch& scratch,
                     ThreadPool& pool) const {
  const int outH = outputSize(height), outW = outputSize(width);
  const int patch = kernel_ * kernel_ * in_;
  const size_t positions = size_t(outH) * size_t(outW);
  if (scratch.columns.size() < positions * size_t(patch)) scratch.columns.resize(positions * size_t(patch));
  // Each output position's patch, kernel row by kernel column by channel, zeros outside.
  pool.parallelFor(outH, [&](int oh) {
    for (int ow = 0; ow < outW; ++ow) {
      float* column = scratch.columns.data() + (size_t(oh) * size_t(outW) + size_t(ow)) * size_t(patch);
      for (int kh = 0; kh < kernel_; ++kh) {
        const int h = oh * stride_ - padding_ + kh;
        for (int kw = 0; kw < kernel_; ++kw) {
          const int w = ow * stride_ - padding_ + kw;
          float* dst = column + size_t(kh * kernel_ + kw) * size_t(in_);
          if (h < 0 || h >= height || w < 0 || w >= width)
            std::memset(dst, 0, size_t(in_) * sizeof(float));
          else
            std::memcpy(dst, input + (size_t(h) * size_t(width) + size_t(w)) * size_t(in_), size_t(in_) * sizeof(float));
        }
      }
    }
  });
  linear_.apply(scratch.columns.data(), int(positions), output, scratch.activations, pool);
}

}  // namespace parlix::inference
