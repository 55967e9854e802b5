// Weight matrices: shape checks against the stored tensors and the threaded products.
#include "Inference/Core/WeightMatrix.h"

#include <algorithm>
#include <cassert>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {
namespace {

// Tasks per thread of a single-token product. A thread takes its share as a run of
// neighbouring tasks, so it still streams one stretch of weights; small tasks let the
// threads that finish first take over the end of a slower thread's run.
constexpr int kDecodeTasksPerThread = 8;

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
  const Product one[1] = {{this, y}};
  multiplyAll(one, x, tokens, scratch, pool);
}

void WeightMatrix::multiplyAll(std::span<const Product> products, const float* x, int tokens,
                               ActivationScratch& scratch, ThreadPool& pool) {
  constexpr size_t kMaxProducts = 4;
  const WeightMatrix& first = *products.front().w;
  bool shareInput = products.size() <= kMaxProducts;
  for (const Product& p : products) {
    assert(p.w->cols_ == first.cols_ && "one input for all products");
    shareInput = shareInput && p.w->isQuantized() == first.isQuantized() &&
                 (!first.isQuantized() || p.w->quant_.bits == first.quant_.bits);
  }
  if (!shareInput) {
    for (const Product& p : products) p.w->multiply(x, tokens, p.y, scratch, pool);
    return;
  }
  const int cols = first.cols_;
  Q8Activations acts;
  if (first.isQuantized() && (tokens > scratch.maxTokens() || cols > scratch.maxCols()))
    throw InferenceError("a product of " + std::to_string(tokens) + " tokens of " + std::to_string(cols) +
                         " values does not fit its activation scratch");
  if (first.isQuantized()) {
    acts = scratch.view(cols, first.quant_.bits == 4);
    if (tokens >= 4) {
      pool.parallelFor(tokens, [&](int t) { first.quantize_(x + size_t(t) * size_t(cols), acts, t); });
    } else {
      for (int t = 0; t < tokens; ++t) first.quantize_(x + size_t(t) * size_t(cols), acts, t);
    }
  }
  auto product = [&](const Product& p, int begin, int end) {
    const WeightMatrix& w = *p.w;
    if (w.isQuantized()) w.quantFn_(w.quant_, acts, tokens, p.y, w.rows_, begin, end);
    else w.denseFn_(w.dense_, x, tokens, p.y, w.rows_, begin, end);
  };
  int totalRows = 0;
  for (const Product& p : products) totalRows += p.w->rows_;
  if (tokens == 1) {
    // Decode reads every weight once: each task takes one run of consecutive rows, across
    // the products as if they were stacked, so every thread streams one stretch of memory.
    const int tasks = decodeTasks(totalRows, pool.size());
    pool.parallelFor(tasks, [&](int task) {
      int begin, end;
      decodeRun(totalRows, tasks, 16, task, begin, end);
      int offset = 0;
      for (const Product& p : products) {
        const int b = std::max(begin - offset, 0), e = std::min(end - offset, p.w->rows_);
        if (b < e) product(p, b, e);
        offset += p.w->rows_;
      }
    });
    return;
  }
  // Batches: chunks of 32 rows, whose weights stay in L1 while every token tile passes
  // over them. Long batches of dense weights are also cut into runs of tokens, so that
  // the tasks are many and each one's inputs stay in the cache.
  constexpr int chunkRows = 32, tokenRun = 48;
  const int runs = first.isQuantized() || tokens < 2 * tokenRun ? 1 : (tokens + tokenRun - 1) / tokenRun;
  int firstChunk[kMaxProducts + 1] = {0};
  for (size_t i = 0; i < products.size(); ++i)
    firstChunk[i + 1] = firstChunk[i] + (products[i].w->rows_ + chunkRows - 1) / chunkRows;
  pool.parallelFor(firstChunk[products.size()] * runs, [&](int task) {
    const int c = task / runs, run = task % runs;
    size_t i = 0;
    while (c >= firstChunk[i + 1]) ++i;
    const WeightMatrix& w = *products[i].w;
    const int begin = (c - firstChunk[i]) * chunkRows, end = std::min(w.rows_, begin + chunkRows);
    if (runs == 1) {
      product(products[i], begin, end);
      return;
    }
    const int t0 = int(int64_t(tokens) * run / runs), t1 = int(int64_t(tokens) * (run + 1) / runs);
    w.denseFn_(w.dense_, x + size_t(t0) * size_t(cols), t1 - t0, products[i].y + size_t(t0) * size_t(w.rows_), w.rows_,
               begin, end);
  });
}

int WeightMatrix::decodeTasks(int rows, int threads, int align) {
  return std::max(1, std::min(threads * kDecodeTasksPerThread, (rows + align - 1) / align));
}

void WeightMatrix::decodeRun(int rows, int tasks, int align, int task, int& begin, int& end) {
  const int64_t units = (rows + align - 1) / align;
  begin = int(std::min<int64_t>(rows, units * task / tasks * align));
  end = task + 1 == tasks ? rows : int(std::min<int64_t>(rows, units * (task + 1) / tasks * align));
}

Q8Activations WeightMatrix::quantizeInput(const float* x, ActivationScratch& scratch) const {
  assert(isQuantized());
  const Q8Activations acts = inputView(scratch);
  quantize_(x, acts, 0);
  return acts;
}

void WeightMatrix::quantizeInputRange(const float* x, const Q8Activations& acts, int begin, int end) const {
  assert(isQuantized() && begin % 64 == 0 && (end % 64 == 0 || end == cols_));
  const Q8Activations part{acts.q + begin, acts.scale + begin / kQ8Block, acts.sum + begin / kQ8Block, end - begin,
                           acts.nibblePairs};
  quantize_(x + begin, part, 0);
}

void WeightMatrix::multiplyRows(const float* x, const Q8Activations& acts, float* y, int begin, int end) const {
  if (isQuantized()) quantFn_(quant_, acts, 1, y, rows_, begin, end);
  else denseFn_(dense_, x, 1, y, rows_, begin, end);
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
