// A weight matrix in its stored format with the kernel chosen for it at load.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Inference/Core/Kernels.h"
#include "Inference/Core/Safetensors.h"
#include "Inference/Core/ThreadPool.h"
#include "Inference/Core/WeightFormats.h"

namespace parlix::inference {

// Scratch for quantised activations, sized once for the widest input and the largest
// batch it will see. Owned by a workspace; used by one forward pass at a time.
class ActivationScratch {
 public:
  ActivationScratch() = default;
  ActivationScratch(int maxCols, int maxTokens);
  Q8Activations view(int cols, bool nibblePairs);
  int maxCols() const { return maxCols_; }
  int maxTokens() const { return maxTokens_; }

 private:
  int maxCols_ = 0, maxTokens_ = 0;
  std::vector<int8_t> q_;
  std::vector<float> scale_, sum_;
};

// rows × cols weights, dense (f32, f16, bf16) or group-quantised (4 or 8 bits), borrowed
// from mapped weight files. Immutable; the products may run from any thread.
class WeightMatrix {
 public:
  WeightMatrix() = default;
  static WeightMatrix dense(const DenseRows& rows, const KernelSet& kernels);
  static WeightMatrix quantized(const QuantRows& rows, const KernelSet& kernels);
  // The tensor "<name>.weight" (with "<name>.scales" and "<name>.biases" when quantised),
  // checked to hold exactly rows × cols weights. Throws InferenceError naming the tensor.
  static WeightMatrix fromStore(const WeightStore& store, const std::string& name, int rows, int cols,
                                const KernelSet& kernels);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool isQuantized() const { return quantFn_ != nullptr; }
  const QuantRows& quantRows() const { return quant_; }
  const DenseRows& denseRows() const { return dense_; }
  // Bytes a full product reads from the weights.
  size_t weightBytes() const;

  // y[t·rows + r] = Σ_c w[r][c]·x[t·cols + c] for t < tokens. Inference pool.
  void multiply(const float* x, int tokens, float* y, ActivationScratch& scratch, ThreadPool& pool) const;

  // Several matrices over the same input (q, k and v; gate and up) in one parallel loop,
  // the input quantised once when their formats allow. All must have the same cols.
  struct Product {
    const WeightMatrix* w;
    float* y;
  };
  static void multiplyAll(std::span<const Product> products, const float* x, int tokens,
                          ActivationScratch& scratch, ThreadPool& pool);
  // Row r as floats (an embedding lookup). Any thread.
  void row(int r, float* out) const;

  // Single-token products as tasks of a larger job (a decode step), in three parts: the
  // input quantised into the layout this matrix reads (quantised weights only; token 0 of
  // the scratch), or a run [begin, end) of it, begin a multiple of 64 and end one too or
  // cols, so that tasks can each quantise the part of a vector they produced; then rows
  // [begin, end) of y, from x (dense weights) or acts (quantised ones). Any thread.
  bool readsNibblePairs() const { return isQuantized() && quant_.bits == 4; }
  Q8Activations inputView(ActivationScratch& scratch) const { return scratch.view(cols_, readsNibblePairs()); }
  Q8Activations quantizeInput(const float* x, ActivationScratch& scratch) const;
  void quantizeInputRange(const float* x, const Q8Activations& acts, int begin, int end) const;
  void multiplyRows(const float* x, const Q8Activations& acts, float* y, int begin, int end) const;

  // Runs of rows for single-token products over `threads` threads: few, so each thread
  // reads one long stretch of weights, and starting on multiples of `align` rows (16 at
  // least, so no two runs write into one cache line of output).
  static int decodeTasks(int rows, int threads, int align = 16);
  static void decodeRun(int rows, int tasks, int align, int task, int& begin, int& end);

 private:
  int rows_ = 0, cols_ = 0;
  DenseRows dense_;
  QuantRows quant_;
  DenseRowsFn denseFn_ = nullptr;
  QuantRowsFn quantFn_ = nullptr;
  QuantizeFn quantize_ = nullptr;
};

}  // namespace parlix::inference
