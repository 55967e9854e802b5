// The compute kernels: free functions over raw blocks, one portable set and one AVX2 set,
// chosen once by CPU features.
#pragma once

#include <cstdint>

#include "Inference/Core/CpuFeatures.h"
#include "Inference/Core/WeightFormats.h"

namespace parlix::inference {

// y[t·yStride + r] = Σ_c w[r][c]·x[t·cols + c] for rows [rowBegin, rowEnd), tokens [0, tokens).
using DenseRowsFn = void (*)(const DenseRows& w, const float* x, int tokens, float* y, int yStride,
                             int rowBegin, int rowEnd);
// The same over quantised weights and int8 activations; cols % groupSize == 0, groupSize % 32 == 0.
using QuantRowsFn = void (*)(const QuantRows& w, const Q8Activations& x, int tokens, float* y,
                             int yStride, int rowBegin, int rowEnd);
// Quantises one token's cols values (cols % 32 == 0) into x at token index t.
using QuantizeFn = void (*)(const float* values, const Q8Activations& x, int t);
// Folds n cached positions (f16 keys and values, headDim apart) into one query head's
// running softmax: s_j = scale·q·k_j; maxScore, sumExp and acc = Σ exp(s_j − maxScore)·v_j
// are updated in place (start with −inf, 0, zeros). scores holds n floats of scratch.
using AttendFn = void (*)(const float* q, const uint16_t* k, const uint16_t* v, int n, int headDim,
                          float scale, float* scores, float& maxScore, float& sumExp, float* acc);
// The same for two query heads that share the positions (grouped-query attention), each
// key and value read once for both: q holds both heads (headDim apart); their states are
// maxScore[0..1], sumExp[0..1] and acc, acc + accStride. scores holds 2·n floats.
using AttendPairFn = void (*)(const float* q, const uint16_t* k, const uint16_t* v, int n, int headDim,
                              float scale, float* scores, float* maxScore, float* sumExp, float* acc,
                              size_t accStride);
using ToF16Fn = void (*)(const float* in, uint16_t* out, int n);
// out[i] = silu(gate[i])·up[i].
using SiluMulFn = void (*)(const float* gate, const float* up, float* out, int n);
// x[i] = x[i]·Φ(x[i]), the erf form of GELU, in place; absolute error below 1e-6·|x|.
using GeluFn = void (*)(float* x, int n);

struct KernelSet {
  const char* name;
  DenseRowsFn denseF32, denseF16, denseBf16;
  // Indexed [bits == 8][scale type: 0 f32, 1 f16, 2 bf16].
  QuantRowsFn quant[2][3];
  QuantizeFn quantizeNatural, quantizeNibblePairs;
  AttendFn attendF16;
  AttendPairFn attendF16Pair;
  ToF16Fn toF16;
  SiluMulFn siluMul;
  GeluFn gelu;

  DenseRowsFn denseFor(DType type) const;           // nullptr for other types
  QuantRowsFn quantFor(int bits, DType scaleType) const;  // nullptr when unsupported
};

const KernelSet& portableKernels();
// The AVX2+FMA+F16C set; call only when CpuFeatures says the CPU has all three.
const KernelSet* avx2Kernels();
// The fastest set the CPU can run.
const KernelSet& kernelsFor(const CpuFeatures& cpu);

}  // namespace parlix::inference
