// Weight matrices: shape checks against the stored tensors and the threaded products.
#include "Inference/Core/WeightMatrix.h"

#include <algorithm>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {
namespace {

[[noreturn]] void bad(const std::string& name, const std::string& why) {
  throw InferenceError("tensor " + name + ": " + why);
}

bool isFloatType(DType t) { return t == DType::f32 || t == DType::f16 || t == DType::bf16; }

bool shapeIs(const TensorView& t, int64_t a, int64_t b) {
  return t.shape.size() == 2 && t.shape[0] == a && t.shape[1] == b;
}

std::string shapeText(const TensorView& t) {
  std::string s = "[";
  for (size_t i = 0; i < t.shape.size(); ++i) s += (i ? ", " : "") + std::to_string(t.shape[i]);
  return s + "]";
}

}  // namespace

ActivationScratch::ActivationScratch(int maxCols, int maxTokens)
    : maxCols_(maxCols),
      maxTokens_(maxTokens),
      q_(size_t(maxCols) * size_t(maxTokens)),
      scale_(size_t(maxCols / kQ8Block + 1) * size_t(maxTokens)),
      sum_(size_t(maxCols / kQ8Block + 1) * size_t(maxTokens)) {}

Q8Activations ActivationScratch::view(int cols, bool nibblePairs) {
  return {q_.data(), scale_.data(), sum_.data(), cols, nibblePairs};
}

WeightMatrix WeightMatrix::dense(const DenseRows& rows, const KernelSet& kernels) {
  WeightMatrix m;
  m.rows_ = rows.rows;
  m.cols_ = rows.cols;
  m.dense_ = rows;
  m.denseFn_ = kernels.denseFor(rows.type);
  if (!m.denseFn_) throw InferenceError("unsupported dense weight type " + std::string(dtypeName(rows.type)));
  return m;
}

WeightMatrix WeightMatrix::quantized(const QuantRows& rows, const KernelSet& kernels) {
  WeightMatrix m;
  m.rows_ = rows.rows;
  m.cols_ = rows.cols;
  m.quant_ = rows;
  m.quantFn_ = kernels.quantFor(rows.bits, rows.scaleType);
  if (!m.quantFn_) throw InferenceError("unsupported quantisation: " + std::to_string(rows.bits) + " bits");
  m.quantize_ = rows.bits == 4 ? kernels.quantizeNibblePairs : kernels.quantizeNatural;
  return m;
}

WeightMatrix WeightMatrix::fromStore(const WeightStore& store, const std::string& name, int rows, int cols,
                                     const KernelSet& kernels) {
  const std::string weightName = name + ".weight";
  const TensorView& w = store.require(weightName);
  const TensorView* scales = store.find(name + ".scales");
  if (!scales) {
    if (!isFloatType(w.dtype)) bad(weightName, "dtype " + std::string(dtypeName(w.dtype)) + " is not f32, f16 or bf16");
    if (!shapeIs(w, rows, cols))
      bad(weightName, "shape " + shapeText(w) + ", expected [" + std::to_string(rows) + ", " + std::to_string(cols) + "]");
    return dense({w.bytes.data(), w.dtype, rows, cols}, kernels);
  }
  const TensorView& biases = store.require(name + ".biases");
  if (w.dtype != DType::u32) bad(weightName, "quantised weights must be U32");
  if (w.shape.size() != 2 || w.shape[0] != rows || w.shape[1] <= 0)
    bad(weightName, "shape " + shapeText(w) + " does not hold " + std::to_string(rows) + " rows");
  const int64_t packedCols = w.shape[1];
  if ((packedCols * 32) % cols != 0) bad(weightName, "packed width does not match " + std::to_string(cols) + " columns");
  const int64_t bits = packedCols * 32 / cols;
  if (bits != 4 && bits != 8) bad(weightName, std::to_string(bits) + "-bit weights are not supported (4 or 8)");
  if (scales->shape.size() != 2 || scales->shape[0] != rows || scales->shape[1] <= 0 || cols % scales->shape[1] != 0)
    bad(name + ".scales", "shape " + shapeText(*scales) + " does not divide the rows into groups");
  const int64_t groupSize = cols / scales->shape[1];
  if (groupSize != 32 && groupSize != 64 && groupSize != 128)
    bad(name + ".scales", "group size " + std::to_string(groupSize) + " is not supported (32, 64 or 128)");
  if (cols / groupSize > 2048) bad(weightName, "too many groups per row");
  if (!isFloatType(scales->dtype)) bad(name + ".scales", "scales must be f32, f16 or bf16");
  if (biases.dtype != scales->dtype || biases.shape != scales->shape)
    bad(name + ".biases", "type or shape differs from the scales");
  return quantized({w.data<uint32_t>(), scales->bytes.data(), biases.bytes.data(), scales->dtype, rows, cols,
                    int(bits), int(groupSize)},
                   kernels);
}

size_t WeightMatrix::weightBytes() const {
  if (!isQuantized()) return size_t(rows_) * size_t(cols_) * size_t(dtypeSize(dense_.type));
  const size_t groups = size_t(rows_) * size_t(cols_ / quant_.groupSize);
  return size_t(rows_) * size_t(cols_) * size_t(quant_.bits) / 8 + 2 * groups * size_t(dtypeSize(quant_.scaleType));
}

void WeightMatrix::multiply(const float* x, int tokens, float* y, ActivationScratch& scratch,
                            ThreadPool& pool) const {
  const int threads = pool.size();
  if (!isQuantized()) {
    const int chunkRows = std::max(4, rows_ / (threads * 4));
    const int chunks = (rows_ + chunkRows - 1) / chunkRows;
    pool.parallelFor(chunks, [&](int c) {
      denseFn_(dense_, x, tokens, y, rows_, c * chunkRows, std::min(rows_, (c + 1) * chunkRows));
    });
    return;
  }
  const Q8Activations acts = scratch.view(cols_, quant_.bits == 4);
  if (tokens >= 4) {
    pool.parallelFor(tokens, [&](int t) { quantize_(x + size_t(t) * size_t(cols_), acts, t); });
  } else {
    for (int t = 0; t < tokens; ++t) quantize_(x + size_t(t) * size_t(cols_), acts, t);
  }
  // Decode: enough chunks to balance the pool. Batches: chunks of 32 rows, whose weights
  // stay in L1 while every token tile passes over them.
  const int chunkRows = tokens == 1 ? std::max(8, rows_ / (threads * 4)) : 32;
  const int chunks = (rows_ + chunkRows - 1) / chunkRows;
  pool.parallelFor(chunks, [&](int c) {
    quantFn_(quant_, acts, tokens, y, rows_, c * chunkRows, std::min(rows_, (c + 1) * chunkRows));
  });
}

void WeightMatrix::row(int r, float* out) const {
  if (!isQuantized()) {
    const size_t base = size_t(r) * size_t(cols_);
    for (int c = 0; c < cols_; ++c) {
      switch (dense_.type) {
        case DType::f32: out[c] = static_cast<const float*>(dense_.data)[base + size_t(c)]; break;
        case DType::f16: out[c] = f16ToFloat(static_cast<const uint16_t*>(dense_.data)[base + size_t(c)]); break;
        default: out[c] = bf16ToFloat(static_cast<const uint16_t*>(dense_.data)[base + size_t(c)]); break;
      }
    }
    return;
  }
  const int groups = cols_ / quant_.groupSize;
  const int perWord = 32 / quant_.bits;
  const uint32_t mask = (1u << quant_.bits) - 1;
  const uint32_t* words = quant_.packed + size_t(r) * size_t(cols_ / perWord);
  auto scaleAt = [&](const void* base, int i) {
    switch (quant_.scaleType) {
      case DType::f32: return static_cast<const float*>(base)[i];
      case DType::f16: return f16ToFloat(static_cast<const uint16_t*>(base)[i]);
      default: return bf16ToFloat(static_cast<const uint16_t*>(base)[i]);
    }
  };
  for (int g = 0; g < groups; ++g) {
    const float s = scaleAt(quant_.scales, r * groups + g);
    const float b = scaleAt(quant_.biases, r * groups + g);
    for (int c = g * quant_.groupSize; c < (g + 1) * quant_.groupSize; ++c) {
      const uint32_t q = (words[c / perWord] >> (quant_.bits * (c % perWord))) & mask;
      out[c] = s * float(q) + b;
    }
  }
}

}  // namespace parlix::inference
