// Every AVX2 kernel against the portable one, and both against exact double arithmetic.
#include "Inference/Core/Kernels.h"

#include <immintrin.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Inference/Core/WeightMatrix.h"

namespace parlix::inference {
namespace {

const KernelSet* simd() {
  return CpuFeatures::detected().hasAvx2Fma() ? avx2Kernels() : nullptr;
}

__attribute__((target("f16c"))) float hardwareF16ToFloat(uint16_t h) { return _cvtsh_ss(h); }
__attribute__((target("f16c"))) uint16_t hardwareFloatToF16(float f) { return _cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT); }

TEST(KernelsTest, HalfConversionsMatchTheHardware) {
  if (!CpuFeatures::detected().f16c) GTEST_SKIP() << "no F16C";
  for (uint32_t h = 0; h < 65536; ++h) {
    const float mine = f16ToFloat(uint16_t(h)), hw = hardwareF16ToFloat(uint16_t(h));
    if (std::isnan(hw)) EXPECT_TRUE(std::isnan(mine)) << h;
    else ASSERT_EQ(mine, hw) << h;
  }
  std::mt19937 rng(5);
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    uint32_t b = bits(rng);
    if (i % 3 == 0) b = (b & 0x807fffffu) | (uint32_t(100 + i % 60) << 23);  // near the f16 range and its subnormals
    float f;
    std::memcpy(&f, &b, 4);
    if (std::isnan(f)) continue;
    ASSERT_EQ(floatToF16(f), hardwareFloatToF16(f)) << f;
  }
  EXPECT_EQ(floatToBf16(1.0f + 1.0f / 256), 0x3f80);  // ties go to even
  EXPECT_EQ(floatToBf16(1.0f + 3.0f / 256), 0x3f82);
}

// A row-major matrix quantised the way the weight files store it, with its exact values.
struct QuantFixture {
  std::vector<uint32_t> packed;
  std::vector<uint8_t> scaleBytes, biasBytes;
  std::vector<double> dequant;
  QuantRows rows;
};

void putScale(std::vector<uint8_t>& out, DType type, float v, double& stored) {
  if (type == DType::f32) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
    stored = v;
    return;
  }
  const uint16_t h = type == DType::f16 ? floatToF16(v) : floatToBf16(v);
  out.push_back(uint8_t(h & 0xff));
  out.push_back(uint8_t(h >> 8));
  stored = type == DType::f16 ? f16ToFloat(h) : bf16ToFloat(h);
}

QuantFixture makeQuant(int rows, int cols, int bits, int group, DType scaleType, float magnitude, std::mt19937& rng) {
  QuantFixture f;
  std::normal_distribution<float> normal(0.0f, magnitude);
  const int levels = (1 << bits) - 1, perWord = 32 / bits;
  f.packed.assign(size_t(rows) * size_t(cols / perWord), 0);
  f.dequant.resize(size_t(rows) * size_t(cols));
  for (int r = 0; r < rows; ++r) {
    const bool zeroRow = r == 1;  // a row of zero weights: scale 0, bias 0
    for (int g = 0; g < cols / group; ++g) {
      std::vector<float> w(static_cast<size_t>(group));
      for (auto& v : w) v = zeroRow ? 0.0f : normal(rng);
      const float lo = *std::min_element(w.begin(), w.end()), hi = *std::max_element(w.begin(), w.end());
      double scale = 0, bias = 0;
      putScale(f.scaleBytes, scaleType, (hi - lo) / float(levels), scale);
      putScale(f.biasBytes, scaleType, lo, bias);
      for (int i = 0; i < group; ++i) {
        const int c = g * group + i;
        const int q = scale > 0 ? std::clamp(int(std::lround((w[size_t(i)] - bias) / scale)), 0, levels) : 0;
        f.packed[size_t(r) * size_t(cols / perWord) + size_t(c / perWord)] |= uint32_t(q) << (bits * (c % perWord));
        f.dequant[size_t(r) * size_t(cols) + size_t(c)] = scale * q + bias;
      }
    }
  }
  f.rows = {f.packed.data(), f.scaleBytes.data(), f.biasBytes.data(), scaleType, rows, cols, bits, group};
  return f;
}

std::vector<float> activations(int tokens, int cols, std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> x(size_t(tokens) * size_t(cols));
  for (auto& v : x) v = normal(rng);
  if (cols >= 64) std::fill(x.begin() + 32, x.begin() + 64, 0.0f);  // an all-zero block: scale 0
  if (tokens > 1) x[size_t(cols) + 3] = 1e4f;                         // one huge value squeezes its block
  return x;
}

TEST(KernelsTest, QuantisedProductsAgreeWithExactArithmetic) {
  // Tolerances: against exact arithmetic, the int8 rounding of the activations bounds the
  // error by Σ|w|·(block scale)/2 per output; between the two kernel sets only the float
  // summation order differs: 1e-5 of Σ|w·x|.
  const struct {
    int bits, group;
    DType scaleType;
    int rows, cols, tokens;
    float magnitude;
  } kCases[] = {
      {4, 64, DType::bf16, 37, 256, 1, 1.0f},  {4, 32, DType::f16, 5, 160, 3, 1.0f},
      {4, 128, DType::f32, 3, 384, 5, 1.0f},   {4, 32, DType::bf16, 4, 32, 2, 1e-3f},
      {8, 32, DType::f16, 9, 96, 1, 1.0f},     {8, 64, DType::bf16, 4, 128, 6, 1e-3f},
      {8, 128, DType::f32, 3, 256, 2, 1e3f},   {4, 64, DType::f32, 2, 64, 1, 1e3f},
  };
  std::mt19937 rng(11);
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.bits << "-bit g" << c.group << " " << dtypeName(c.scaleType) << " "
                                    << c.rows << "x" << c.cols << " tokens " << c.tokens);
    const QuantFixture f = makeQuant(c.rows, c.cols, c.bits, c.group, c.scaleType, c.magnitude, rng);
    const std::vector<float> x = activations(c.tokens, c.cols, rng);
    ActivationScratch scratch(c.cols, c.tokens);
    const Q8Activations acts = scratch.view(c.cols, c.bits == 4);
    const KernelSet& portable = portableKernels();
    for (int t = 0; t < c.tokens; ++t)
      (c.bits == 4 ? portable.quantizeNibblePairs : portable.quantizeNatural)(x.data() + size_t(t) * size_t(c.cols), acts, t);
    std::vector<float> yPortable(size_t(c.rows) * size_t(c.tokens), -1.0f), ySimd = yPortable;
    portable.quantFor(c.bits, c.scaleType)(f.rows, acts, c.tokens, yPortable.data(), c.rows, 0, c.rows);
    if (simd()) simd()->quantFor(c.bits, c.scaleType)(f.rows, acts, c.tokens, ySimd.data(), c.rows, 0, c.rows);
    for (int t = 0; t < c.tokens; ++t) {
      const float* xt = x.data() + size_t(t) * size_t(c.cols);
      for (int r = 0; r < c.rows; ++r) {
        double exact = 0, magnitude = 0, bound = 0;
        for (int col = 0; col < c.cols; ++col) {
          const double w = f.dequant[size_t(r) * size_t(c.cols) + size_t(col)];
          exact += w * xt[col];
          magnitude += std::fabs(w * xt[col]);
          const int blk = col / kQ8Block;
          float amax = 0;
          for (int i = 0; i < kQ8Block; ++i) amax = std::max(amax, std::fabs(xt[blk * kQ8Block + i]));
          bound += std::fabs(w) * amax / 127.0 / 2.0;
        }
        const float got = yPortable[size_t(t) * size_t(c.rows) + size_t(r)];
        EXPECT_NEAR(got, exact, bound * 1.01 + magnitude * 1e-5 + 1e-30) << "row " << r << " token " << t;
        if (simd()) {
          EXPECT_NEAR(ySimd[size_t(t) * size_t(c.rows) + size_t(r)], got, magnitude * 1e-5 + 1e-30)
              << "row " << r << " token " << t;
        }
      }
    }
  }
}

TEST(KernelsTest, DenseProductsAgreeWithExactArithmetic) {
  const struct {
    DType type;
    int rows, cols, tokens;
  } kCases[] = {{DType::f32, 7, 1, 1},   {DType::f32, 3, 33, 2},   {DType::f16, 5, 100, 3},
                {DType::bf16, 4, 257, 1},  {DType::bf16, 2, 64, 5},  {DType::f32, 0, 8, 1},
                // Quads of rows against triples of tokens, with rows, tokens and columns left over.
                {DType::bf16, 9, 100, 7},  {DType::f16, 4, 8, 3},    {DType::f32, 8, 45, 4},
                {DType::bf16, 13, 4320, 6}};
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << dtypeName(c.type) << " " << c.rows << "x" << c.cols << " tokens " << c.tokens);
    std::vector<uint8_t> raw;
    std::vector<double> exactW;
    for (int i = 0; i < c.rows * c.cols; ++i) {
      double stored = 0;
      putScale(raw, c.type, normal(rng), stored);
      exactW.push_back(stored);
    }
    std::vector<float> x(size_t(c.cols) * size_t(c.tokens));
    for (auto& v : x) v = normal(rng);
    const DenseRows w{raw.data(), c.type, c.rows, c.cols};
    std::vector<float> yPortable(size_t(std::max(1, c.rows)) * size_t(c.tokens), -7.0f), ySimd = yPortable;
    portableKernels().denseFor(c.type)(w, x.data(), c.tokens, yPortable.data(), c.rows, 0, c.rows);
    if (simd()) simd()->denseFor(c.type)(w, x.data(), c.tokens, ySimd.data(), c.rows, 0, c.rows);
    if (c.rows == 0) {
      EXPECT_EQ(yPortable[0], -7.0f);  // nothing written
    }
    for (int t = 0; t < c.tokens; ++t)
      for (int r = 0; r < c.rows; ++r) {
        double exact = 0, magnitude = 0;
        for (int col = 0; col < c.cols; ++col) {
          exact += exactW[size_t(r * c.cols + col)] * x[size_t(t * c.cols + col)];
          magnitude += std::fabs(exactW[size_t(r * c.cols + col)] * x[size_t(t * c.cols + col)]);
        }
        EXPECT_NEAR(yPortable[size_t(t * c.rows + r)], exact, magnitude * 1e-5);
        if (simd()) {
          EXPECT_NEAR(ySimd[size_t(t * c.rows + r)], exact, magnitude * 1e-5);
        }
      }
  }
}

TEST(KernelsTest, AttentionBlocksMatchThePortableKernel) {
  if (!simd()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(8);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // Tolerance 1e-5 relative: the SIMD exponential is within 2e-7 of std::exp. Each block
  // is folded by the single-head kernels and by the pair kernels (two query heads over
  // the same positions, their accumulators accStride apart), into one running state per
  // head: the pair must match two single heads.
  for (int headDim : {32, 128}) {
    for (float qScale : {0.1f, 1.0f, 30.0f}) {  // 30: scores spread over a huge exponent range
      SCOPED_TRACE(testing::Message() << "headDim " << headDim << " q scale " << qScale);
      std::vector<float> q(2 * static_cast<size_t>(headDim));
      for (auto& v : q) v = normal(rng) * qScale;
      const size_t accStride = size_t(headDim) + 5;
      const float inf = std::numeric_limits<float>::infinity();
      float maxA[2] = {-inf, -inf}, sumA[2] = {0, 0};
      float maxB = -inf, sumB = 0, maxP[2] = {-inf, -inf}, sumP[2] = {0, 0}, maxPP[2] = {-inf, -inf}, sumPP[2] = {0, 0};
      std::vector<float> accA(2 * accStride, 0.0f), accB(size_t(headDim), 0.0f), accP = accA, accPP = accA;
      std::vector<float> scores(128);
      for (int n : {7, 64, 1, 13}) {
        std::vector<uint16_t> k(size_t(n * headDim)), v(size_t(n * headDim));
        for (auto& e : k) e = floatToF16(normal(rng));
        for (auto& e : v) e = floatToF16(normal(rng));
        const float scale = 1.0f / std::sqrt(float(headDim));
        for (int i = 0; i < 2; ++i)
          portableKernels().attendF16(q.data() + i * headDim, k.data(), v.data(), n, headDim, scale, scores.data(),
                                      maxA[i], sumA[i], accA.data() + size_t(i) * accStride);
        simd()->attendF16(q.data(), k.data(), v.data(), n, headDim, scale, scores.data(), maxB, sumB, accB.data());
        simd()->attendF16Pair(q.data(), k.data(), v.data(), n, headDim, scale, scores.data(), maxP, sumP,
                              accP.data(), accStride);
        portableKernels().attendF16Pair(q.data(), k.data(), v.data(), n, headDim, scale, scores.data(), maxPP,
                                        sumPP, accPP.data(), accStride);
        auto expectState = [&](const char* what, float max, float sum, const float* acc, int head) {
          SCOPED_TRACE(testing::Message() << what << " head " << head << " after block of " << n);
          EXPECT_NEAR(max, maxA[head], std::fabs(maxA[head]) * 1e-5);
          EXPECT_NEAR(sum, sumA[head], std::fabs(sumA[head]) * 1e-5);
          for (int d = 0; d < headDim; ++d)
            EXPECT_NEAR(acc[d], accA[size_t(head) * accStride + size_t(d)], sumA[head] * 1e-5) << d;
        };
        expectState("single", maxB, sumB, accB.data(), 0);
        for (int i = 0; i < 2; ++i) {
          expectState("pair", maxP[i], sumP[i], accP.data() + size_t(i) * accStride, i);
          expectState("portable pair", maxPP[i], sumPP[i], accPP.data() + size_t(i) * accStride, i);
        }
      }
    }
  }
}

TEST(KernelsTest, ElementwiseKernelsMatchThePortableOnes) {
  if (!simd()) GTEST_SKIP() << "no AVX2";
  std::vector<float> in;
  for (float v = -70000.0f; v <= 70000.0f; v += 137.3f) in.push_back(v);
  for (float v = -30.0f; v <= 30.0f; v += 0.0173f) in.push_back(v);
  for (float v : {0.0f, -0.0f, 1e-8f, 6e-8f, 3e-5f, 65504.0f, 65520.0f}) in.push_back(v);
  const int n = int(in.size());
  std::vector<uint16_t> a(in.size()), b(in.size());
  portableKernels().toF16(in.data(), a.data(), n);
  simd()->toF16(in.data(), b.data(), n);
  EXPECT_EQ(a, b);

  // Activation quantisation is bit for bit the portable one, in both layouts, with row
  // tails of 32, all-zero blocks and one huge value.
  std::mt19937 rng(3);
  for (int cols : {32, 64, 160, 1024}) {
    const std::vector<float> x = activations(2, cols, rng);
    for (bool paired : {false, true}) {
      ActivationScratch sa(cols, 2), sb(cols, 2);
      const Q8Activations qa = sa.view(cols, paired), qb = sb.view(cols, paired);
      for (int t = 0; t < 2; ++t) {
        (paired ? portableKernels().quantizeNibblePairs : portableKernels().quantizeNatural)(x.data() + t * cols, qa, t);
        (paired ? simd()->quantizeNibblePairs : simd()->quantizeNatural)(x.data() + t * cols, qb, t);
      }
      const int blocks = 2 * cols / kQ8Block;
      EXPECT_EQ(std::vector<int8_t>(qa.q, qa.q + 2 * cols), std::vector<int8_t>(qb.q, qb.q + 2 * cols)) << cols << paired;
      EXPECT_EQ(std::vector<float>(qa.scale, qa.scale + blocks), std::vector<float>(qb.scale, qb.scale + blocks));
      EXPECT_EQ(std::vector<float>(qa.sum, qa.sum + blocks), std::vector<float>(qb.sum, qb.sum + blocks));
    }
  }

  std::vector<float> gate;
  for (float v = -90.0f; v <= 90.0f; v += 0.0173f) gate.push_back(v);
  const int m = int(gate.size());
  std::vector<float> up(gate.size(), 1.5f), sa(gate.size()), sb(gate.size());
  portableKernels().siluMul(gate.data(), up.data(), sa.data(), m);
  simd()->siluMul(gate.data(), up.data(), sb.data(), m);
  for (int i = 0; i < m; ++i) EXPECT_NEAR(sb[size_t(i)], sa[size_t(i)], std::fabs(sa[size_t(i)]) * 1e-6 + 1e-30) << gate[size_t(i)];

  // GELU within 1e-6·|x| of the erf form, through both signs, tiny values and the
  // saturated ends (a length that leaves a scalar tail).
  std::vector<float> inputs;
  for (float v = -12.0f; v <= 12.0f; v += 0.00731f) inputs.push_back(v);
  for (float v : {0.0f, -0.0f, 1e-30f, -3e-7f, 80.0f, -80.0f, 1e4f, -1e4f}) inputs.push_back(v);
  std::vector<float> ga = inputs, gb = inputs;
  portableKernels().gelu(ga.data(), int(ga.size()));
  simd()->gelu(gb.data(), int(gb.size()));
  for (size_t i = 0; i < ga.size(); ++i) EXPECT_NEAR(gb[i], ga[i], std::fabs(inputs[i]) * 1e-6) << inputs[i];
}

}  // namespace
}  // namespace parlix::inference
