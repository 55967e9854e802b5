// Portable kernels: the reference every SIMD kernel is checked against, and the path of
// machines without AVX2.
#include "Inference/Core/Kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parlix::inference {
namespace {

template <DType S>
float loadScale(const void* base, int i) {
  if constexpr (S == DType::f32) return static_cast<const float*>(base)[i];
  if constexpr (S == DType::f16) return f16ToFloat(static_cast<const uint16_t*>(base)[i]);
  if constexpr (S == DType::bf16) return bf16ToFloat(static_cast<const uint16_t*>(base)[i]);
  return 0.0f;
}

template <DType T>
float loadWeight(const void* row, int c) {
  return loadScale<T>(row, c);
}

template <DType T>
void denseRows(const DenseRows& w, const float* x, int tokens, float* y, int yStride, int rowBegin,
               int rowEnd) {
  const size_t elem = size_t(dtypeSize(T));
  for (int r = rowBegin; r < rowEnd; ++r) {
    const void* row = static_cast<const char*>(w.data) + size_t(r) * size_t(w.cols) * elem;
    for (int t = 0; t < tokens; ++t) {
      const float* xt = x + size_t(t) * size_t(w.cols);
      float acc[4] = {0, 0, 0, 0};
      for (int c = 0; c < w.cols; ++c) acc[c & 3] += loadWeight<T>(row, c) * xt[c];
      y[size_t(t) * size_t(yStride) + size_t(r)] = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    }
  }
}

// 4-bit rows against nibble-paired activations. Byte b of a chunk holds elements 2b (low
// nibble) and 2b+1 (high nibble), which the activations keep at b and len/2 + b.
template <DType S>
void quantRows4(const QuantRows& w, const Q8Activations& x, int tokens, float* y, int yStride,
                int rowBegin, int rowEnd) {
  const int wordsPerRow = w.cols / 8;
  const int groups = w.cols / w.groupSize;
  const int blocks = w.cols / kQ8Block;
  for (int r = rowBegin; r < rowEnd; ++r) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(w.packed + size_t(r) * size_t(wordsPerRow));
    for (int t = 0; t < tokens; ++t) {
      const int8_t* xq = x.q + size_t(t) * size_t(w.cols);
      const float* xs = x.scale + size_t(t) * size_t(blocks);
      const float* xsum = x.sum + size_t(t) * size_t(blocks);
      float acc = 0;
      // Chunks of 64 follow the packed bytes; a chunk may span two groups of 32.
      for (int c0 = 0; c0 < w.cols; c0 += 64) {
        const int len = std::min(64, w.cols - c0);
        int isum[2] = {0, 0};
        for (int b = 0; b < len / 2; ++b) {
          const uint8_t byte = bytes[c0 / 2 + b];
          isum[(2 * b) / kQ8Block] += int(byte & 15) * xq[c0 + b] + int(byte >> 4) * xq[c0 + len / 2 + b];
        }
        for (int blk = 0; blk < len / kQ8Block; ++blk) {
          const int block = c0 / kQ8Block + blk;
          acc += loadScale<S>(w.scales, r * groups + block * kQ8Block / w.groupSize) * float(isum[blk]) * xs[block];
        }
      }
      for (int g = 0; g < groups; ++g) {
        float sum = 0;
        for (int block = g * w.groupSize / kQ8Block; block < (g + 1) * w.groupSize / kQ8Block; ++block) sum += xsum[block];
        acc += loadScale<S>(w.biases, r * groups + g) * sum;
      }
      y[size_t(t) * size_t(yStride) + size_t(r)] = acc;
    }
  }
}

template <DType S>
void quantRows8(const QuantRows& w, const Q8Activations& x, int tokens, float* y, int yStride,
                int rowBegin, int rowEnd) {
  const int wordsPerRow = w.cols / 4;
  const int groups = w.cols / w.groupSize;
  const int blocks = w.cols / kQ8Block;
  for (int r = rowBegin; r < rowEnd; ++r) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(w.packed + size_t(r) * size_t(wordsPerRow));
    for (int t = 0; t < tokens; ++t) {
      const int8_t* xq = x.q + size_t(t) * size_t(w.cols);
      const float* xs = x.scale + size_t(t) * size_t(blocks);
      const float* xsum = x.sum + size_t(t) * size_t(blocks);
      float acc = 0;
      for (int g = 0; g < groups; ++g) {
        const float sg = loadScale<S>(w.scales, r * groups + g);
        const float bg = loadScale<S>(w.biases, r * groups + g);
        float dot = 0, sum = 0;
        for (int blk = g * w.groupSize / kQ8Block; blk < (g + 1) * w.groupSize / kQ8Block; ++blk) {
          int isum = 0;
          for (int i = 0; i < kQ8Block; ++i) isum += int(bytes[blk * kQ8Block + i]) * xq[blk * kQ8Block + i];
          dot += float(isum) * xs[blk];
          sum += xsum[blk];
        }
        acc += sg * dot + bg * sum;
      }
      y[size_t(t) * size_t(yStride) + size_t(r)] = acc;
    }
  }
}

template <bool Paired>
void quantize(const float* values, const Q8Activations& x, int t) {
  const int blocks = x.cols / kQ8Block;
  int8_t* q = x.q + size_t(t) * size_t(x.cols);
  float* scale = x.scale + size_t(t) * size_t(blocks);
  float* sum = x.sum + size_t(t) * size_t(blocks);
  for (int blk = 0; blk < blocks; ++blk) {
    const float* v = values + blk * kQ8Block;
    float amax = 0;
    for (int i = 0; i < kQ8Block; ++i) amax = std::max(amax, std::fabs(v[i]));
    const float d = amax / 127.0f;
    const float id = d > 0 ? 1.0f / d : 0.0f;
    int qsum = 0;
    for (int i = 0; i < kQ8Block; ++i) {
      const int e = blk * kQ8Block + i;
      int pos = e;
      if constexpr (Paired) {
        const int c0 = e / 64 * 64;
        const int len = std::min(64, x.cols - c0);
        const int k = e - c0;
        pos = c0 + ((k & 1) ? len / 2 + k / 2 : k / 2);
      }
      const int qi = std::clamp(int(std::nearbyint(v[i] * id)), -127, 127);
      q[pos] = int8_t(qi);
      qsum += qi;
    }
    scale[blk] = d;
    // The biases multiply the sum of the rounded values, not of the exact ones: then a
    // product's error is Σ w·(x̂ − x) over the real weights, not over the larger
    // un-centred scale·q terms.
    sum[blk] = d * float(qsum);
  }
}

void attendF16(const float* q, const uint16_t* k, const uint16_t* v, int n, int headDim, float scale,
               float* scores, float& maxScore, float& sumExp, float* acc) {
  float blockMax = -std::numeric_limits<float>::infinity();
  for (int j = 0; j < n; ++j) {
    const uint16_t* kj = k + size_t(j) * size_t(headDim);
    float s = 0;
    for (int d = 0; d < headDim; ++d) s += q[d] * f16ToFloat(kj[d]);
    scores[j] = s * scale;
    blockMax = std::max(blockMax, scores[j]);
  }
  const float newMax = std::max(maxScore, blockMax);
  const float correction = std::exp(maxScore - newMax);
  for (int d = 0; d < headDim; ++d) acc[d] *= correction;
  sumExp *= correction;
  for (int j = 0; j < n; ++j) {
    const float p = std::exp(scores[j] - newMax);
    sumExp += p;
    const uint16_t* vj = v + size_t(j) * size_t(headDim);
    for (int d = 0; d < headDim; ++d) acc[d] += p * f16ToFloat(vj[d]);
  }
  maxScore = newMax;
}

void attendF16Pair(const float* q, const uint16_t* k, const uint16_t* v, int n, int headDim, float scale,
                   float* scores, float* maxScore, float* sumExp, float* acc, size_t accStride) {
  for (int i = 0; i < 2; ++i)
    attendF16(q + size_t(i) * size_t(headDim), k, v, n, headDim, scale, scores, maxScore[i], sumExp[i],
              acc + size_t(i) * accStride);
}

void toF16(const float* in, uint16_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = floatToF16(in[i]);
}

void gelu(float* x, int n) {
  for (int i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void siluMul(const float* gate, const float* up, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

const KernelSet kPortable = {
    "portable",
    denseRows<DType::f32>, denseRows<DType::f16>, denseRows<DType::bf16>,
    {{quantRows4<DType::f32>, quantRows4<DType::f16>, quantRows4<DType::bf16>},
     {quantRows8<DType::f32>, quantRows8<DType::f16>, quantRows8<DType::bf16>}},
    quantize<false>, quantize<true>,
    attendF16, attendF16Pair, toF16, siluMul, gelu,
};

}  // namespace

DenseRowsFn KernelSet::denseFor(DType type) const {
  switch (type) {
    case DType::f32: return denseF32;
    case DType::f16: return denseF16;
    case DType::bf16: return denseBf16;
    default: return nullptr;
  }
}

QuantRowsFn KernelSet::quantFor(int bits, DType scaleType) const {
  if (bits != 4 && bits != 8) return nullptr;
  const int s = scaleType == DType::f32 ? 0 : scaleType == DType::f16 ? 1 : scaleType == DType::bf16 ? 2 : -1;
  return s < 0 ? nullptr : quant[bits == 8][s];
}

const KernelSet& portableKernels() { return kPortable; }

const KernelSet& kernelsFor(const CpuFeatures& cpu) {
  // avx2Kernels() is itself compiled for AVX2: ask for it only on a CPU that has it.
  if (cpu.hasAvx2Fma())
    if (const KernelSet* avx2 = avx2Kernels()) return *avx2;
  return kPortable;
}

}  // namespace parlix::inference
