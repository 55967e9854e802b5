// AVX2 + FMA + F16C kernels. This file alone is compiled with those instruction sets; it
// is reached only through avx2Kernels() after the CPU check. Everything here stays in an
// anonymous namespace and uses no inline library templates, so no AVX2 copy of a shared
// inline function can be picked by the linker for code that runs on older CPUs.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Inference/Core/Kernels.h"

namespace parlix::inference {
namespace {

constexpr int kMaxGroups = 2048;

inline int minInt(int a, int b) { return a < b ? a : b; }

inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

inline float hsum128(__m128 s) {
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

inline float bf16Scalar(uint16_t h) {
  return _mm_cvtss_f32(_mm_castsi128_ps(_mm_cvtsi32_si128(int(uint32_t(h) << 16))));
}

inline float f16Scalar(uint16_t h) { return _cvtsh_ss(h); }

// Scale type index as in KernelSet::quant: 0 f32, 1 f16, 2 bf16.
template <int S>
inline float scaleAt(const void* base, size_t i) {
  if constexpr (S == 0) return static_cast<const float*>(base)[i];
  if constexpr (S == 1) return f16Scalar(static_cast<const uint16_t*>(base)[i]);
  return bf16Scalar(static_cast<const uint16_t*>(base)[i]);
}

template <int S>
inline __m256 scales8(const void* base, size_t i) {
  if constexpr (S == 0) return _mm256_loadu_ps(static_cast<const float*>(base) + i);
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(base) + i));
  if constexpr (S == 1) return _mm256_cvtph_ps(raw);
  return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(raw), 16));
}

// Σ_g bias[g]·groupSums[g] over one row.
template <int S>
inline float biasDot(const void* biases, size_t rowOffset, const float* groupSums, int groups) {
  __m256 acc = _mm256_setzero_ps();
  int g = 0;
  for (; g + 8 <= groups; g += 8)
    acc = _mm256_fmadd_ps(scales8<S>(biases, rowOffset + size_t(g)), _mm256_loadu_ps(groupSums + g), acc);
  float s = hsum(acc);
  for (; g < groups; ++g) s += scaleAt<S>(biases, rowOffset + size_t(g)) * groupSums[g];
  return s;
}

// Per-group sums of the activations of nt tokens starting at t0.
inline void groupSums(const Q8Activations& x, int t0, int nt, int groups, int groupSize,
                      float (*out)[kMaxGroups]) {
  const int blocks = x.cols / kQ8Block;
  const int per = groupSize / kQ8Block;
  for (int i = 0; i < nt; ++i) {
    const float* sums = x.sum + size_t(t0 + i) * size_t(blocks);
    for (int g = 0; g < groups; ++g) {
      float s = 0;
      for (int b = 0; b < per; ++b) s += sums[g * per + b];
      out[i][g] = s;
    }
  }
}

// One row's group scales as floats, so the inner loop only broadcasts them.
template <int S>
inline void scalesToFloat(const void* base, size_t offset, int n, float* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, scales8<S>(base, offset + size_t(i)));
  for (; i < n; ++i) out[i] = scaleAt<S>(base, offset + size_t(i));
}

// NT tokens (1, or 4 for batches) against rows [rowBegin, rowEnd) of 4-bit weights. The
// token count is a template argument so the accumulators stay in registers.
template <int S, int NT>
void rows4(const QuantRows& w, const Q8Activations& x, int t0, float* y, int yStride, int rowBegin, int rowEnd,
           const float (*gsum)[kMaxGroups]) {
  const int cols = w.cols;
  const int groups = cols / w.groupSize;
  const int blocks = cols / kQ8Block;
  const int fullChunks = cols / 64;
  const bool tail = cols % 64 != 0;
  const int groupShift = __builtin_ctz(unsigned(w.groupSize));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i pairIndex = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  alignas(32) float sf[kMaxGroups];
  for (int r = rowBegin; r < rowEnd; ++r) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(w.packed) + size_t(r) * size_t(cols / 2);
    const size_t sRow = size_t(r) * size_t(groups);
    scalesToFloat<S>(w.scales, sRow, groups, sf);
    // Two accumulators per token, for even and odd chunks, keep two FMA chains in flight.
    __m256 acc[NT], acc2[NT];
#pragma GCC unroll 4
    for (int i = 0; i < NT; ++i) acc[i] = acc2[i] = _mm256_setzero_ps();
    auto chunk = [&](int ch, __m256* into) __attribute__((always_inline)) {
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + size_t(ch) * 32));
      const __m256i lo = _mm256_and_si256(wv, nibble);
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(wv, 4), nibble);
      const int c0 = ch * 64;
      const __m256 sw = _mm256_setr_m128(_mm_broadcast_ss(sf + (c0 >> groupShift)),
                                         _mm_broadcast_ss(sf + ((c0 + 32) >> groupShift)));
#pragma GCC unroll 4
      for (int i = 0; i < NT; ++i) {
        const size_t t = size_t(t0 + i);
        const int8_t* xq = x.q + t * size_t(cols) + size_t(c0);
        const __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq));
        const __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq + 32));
        const __m256i s16 = _mm256_add_epi16(_mm256_maddubs_epi16(lo, xe), _mm256_maddubs_epi16(hi, xo));
        const __m256i s32 = _mm256_madd_epi16(s16, ones);
        // The two activation block scales of this chunk, each over its half of the lanes.
        const __m128 pair = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x.scale + t * size_t(blocks) + size_t(2 * ch))));
        const __m256 xs = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(pair), pairIndex);
        into[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s32), _mm256_mul_ps(sw, xs), into[i]);
      }
    };
    int ch = 0;
    for (; ch + 2 <= fullChunks; ch += 2) {
      chunk(ch, acc);
      chunk(ch + 1, acc2);
    }
    if (ch < fullChunks) chunk(ch, acc);
#pragma GCC unroll 4
    for (int i = 0; i < NT; ++i) acc[i] = _mm256_add_ps(acc[i], acc2[i]);
    float tailAcc[NT];
#pragma GCC unroll 4
    for (int i = 0; i < NT; ++i) tailAcc[i] = 0;
    if (tail) {
      const int c0 = fullChunks * 64;
      const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size_t(c0 / 2)));
      const __m128i lo = _mm_and_si128(wv, _mm_set1_epi8(0x0f));
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(wv, 4), _mm_set1_epi8(0x0f));
      const float s0 = sf[c0 >> groupShift];
      for (int i = 0; i < NT; ++i) {
        const size_t t = size_t(t0 + i);
        const int8_t* xq = x.q + t * size_t(cols) + size_t(c0);
        const __m128i xe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xq));
        const __m128i xo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xq + 16));
        const __m128i s16 = _mm_add_epi16(_mm_maddubs_epi16(lo, xe), _mm_maddubs_epi16(hi, xo));
        const __m128i s32 = _mm_madd_epi16(s16, _mm_set1_epi16(1));
        tailAcc[i] = hsum128(_mm_cvtepi32_ps(s32)) * s0 * x.scale[t * size_t(blocks) + size_t(c0 / kQ8Block)];
      }
    }
    for (int i = 0; i < NT; ++i)
      y[size_t(t0 + i) * size_t(yStride) + size_t(r)] = hsum(acc[i]) + tailAcc[i] + biasDot<S>(w.biases, sRow, gsum[i], groups);
  }
}

// Columns up to which the single-token 4-bit product lays out the activation scales on
// the stack; wider rows take the general path.
constexpr int kMaxLaneCols = 16384;

// How far ahead the decoding product prefetches its weights.
constexpr size_t kPrefetchBytes = 2048;

// One token against rows [rowBegin, rowEnd) of 4-bit weights: the decoding product, which
// reads every weight once and must keep pace with memory. The activation scales of each
// chunk are spread over their lanes once per call, so the inner loop loads them instead of
// shuffling them for every row. Each thread reads its rows front to back as one run, and
// the rows about kPrefetchBytes ahead are prefetched so the memory system always has work
// queued. The prefetches are non-temporal: a weight is used once per token, and lines
// that would go on to fill the shared cache would push out what every thread keeps coming
// back to (the hidden state, the activations, recent keys and values, the pool's words);
// decoding runs several per cent faster this way.
// Group32: groups of 32 (two scales per chunk); otherwise 64 or 128 (one per chunk).
template <int S, bool Group32>
void rows4One(const QuantRows& w, const Q8Activations& x, int t, float* y, int rowBegin, int rowEnd,
              const float* gsum) {
  const int cols = w.cols;
  const int groups = cols / w.groupSize;
  const int blocks = cols / kQ8Block;
  const int fullChunks = cols / 64;
  const bool tail = cols % 64 != 0;
  const int groupShift = __builtin_ctz(unsigned(w.groupSize));
  const size_t rowBytes = size_t(cols / 2);
  const size_t scaleBytes = size_t(groups) * (S == 0 ? 4 : 2);
  const int ahead = int((kPrefetchBytes + rowBytes - 1) / rowBytes);
  const int8_t* xq = x.q + size_t(t) * size_t(cols);
  const float* xscale = x.scale + size_t(t) * size_t(blocks);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i ones = _mm256_set1_epi16(1);
  alignas(32) float lanes[kMaxLaneCols / 8];
  for (int ch = 0; ch < fullChunks; ++ch)
    _mm256_store_ps(lanes + 8 * ch, _mm256_setr_m128(_mm_broadcast_ss(xscale + 2 * ch), _mm_broadcast_ss(xscale + 2 * ch + 1)));
  alignas(32) float sf[kMaxGroups];
  const auto* base = reinterpret_cast<const uint8_t*>(w.packed);
  for (int r = rowBegin; r < rowEnd; ++r) {
    const uint8_t* bytes = base + size_t(r) * rowBytes;
    if (r + ahead < w.rows) {
      const char* next = reinterpret_cast<const char*>(bytes + size_t(ahead) * rowBytes);
      for (size_t off = 0; off < rowBytes; off += 64) _mm_prefetch(next + off, _MM_HINT_NTA);
      const size_t at = size_t(r + ahead) * scaleBytes;
      _mm_prefetch(static_cast<const char*>(w.scales) + at, _MM_HINT_NTA);
      _mm_prefetch(static_cast<const char*>(w.scales) + at + scaleBytes - 1, _MM_HINT_NTA);
      _mm_prefetch(static_cast<const char*>(w.biases) + at, _MM_HINT_NTA);
      _mm_prefetch(static_cast<const char*>(w.biases) + at + scaleBytes - 1, _MM_HINT_NTA);
    }
    const size_t sRow = size_t(r) * size_t(groups);
    scalesToFloat<S>(w.scales, sRow, groups, sf);
    __m256 acc = _mm256_setzero_ps(), acc2 = _mm256_setzero_ps();
    auto chunk = [&](int ch, __m256& into) __attribute__((always_inline)) {
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + size_t(ch) * 32));
      const __m256i lo = _mm256_and_si256(wv, nibble);
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(wv, 4), nibble);
      const __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq + size_t(ch) * 64));
      const __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq + size_t(ch) * 64 + 32));
      const __m256i s16 = _mm256_add_epi16(_mm256_maddubs_epi16(lo, xe), _mm256_maddubs_epi16(hi, xo));
      const __m256i s32 = _mm256_madd_epi16(s16, ones);
      __m256 sw;
      if constexpr (Group32) sw = _mm256_setr_m128(_mm_broadcast_ss(sf + 2 * ch), _mm_broadcast_ss(sf + 2 * ch + 1));
      else sw = _mm256_broadcast_ss(sf + ((ch * 64) >> groupShift));
      into = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s32), _mm256_mul_ps(sw, _mm256_load_ps(lanes + 8 * ch)), into);
    };
    int ch = 0;
    for (; ch + 2 <= fullChunks; ch += 2) {
      chunk(ch, acc);
      chunk(ch + 1, acc2);
    }
    if (ch < fullChunks) chunk(ch, acc);
    float tailSum = 0;
    if (tail) {
      const int c0 = fullChunks * 64;
      const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size_t(c0 / 2)));
      const __m128i lo = _mm_and_si128(wv, _mm_set1_epi8(0x0f));
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(wv, 4), _mm_set1_epi8(0x0f));
      const __m128i xe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xq + c0));
      const __m128i xo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xq + c0 + 16));
      const __m128i s16 = _mm_add_epi16(_mm_maddubs_epi16(lo, xe), _mm_maddubs_epi16(hi, xo));
      const __m128i s32 = _mm_madd_epi16(s16, _mm_set1_epi16(1));
      tailSum = hsum128(_mm_cvtepi32_ps(s32)) * sf[c0 >> groupShift] * xscale[c0 / kQ8Block];
    }
    y[r] = hsum(_mm256_add_ps(acc, acc2)) + tailSum + biasDot<S>(w.biases, sRow, gsum, groups);
  }
}

template <int S, int NT>
void rows8(const QuantRows& w, const Q8Activations& x, int t0, float* y, int yStride, int rowBegin, int rowEnd,
           const float (*gsum)[kMaxGroups]) {
  const int cols = w.cols;
  const int groups = cols / w.groupSize;
  const int blocks = cols / kQ8Block;
  const int groupShift = __builtin_ctz(unsigned(w.groupSize));
  alignas(32) float sf[kMaxGroups];
  for (int r = rowBegin; r < rowEnd; ++r) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(w.packed) + size_t(r) * size_t(cols);
    const size_t sRow = size_t(r) * size_t(groups);
    scalesToFloat<S>(w.scales, sRow, groups, sf);
    __m256 acc[NT];
#pragma GCC unroll 4
    for (int i = 0; i < NT; ++i) acc[i] = _mm256_setzero_ps();
    for (int blk = 0; blk < blocks; ++blk) {
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + size_t(blk) * 32));
      const __m256i wlo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(wv));
      const __m256i whi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(wv, 1));
      const __m256 sw = _mm256_broadcast_ss(sf + ((blk * kQ8Block) >> groupShift));
#pragma GCC unroll 4
      for (int i = 0; i < NT; ++i) {
        const size_t t = size_t(t0 + i);
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.q + t * size_t(cols) + size_t(blk) * 32));
        const __m256i xlo = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(xv));
        const __m256i xhi = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(xv, 1));
        const __m256i s32 = _mm256_add_epi32(_mm256_madd_epi16(wlo, xlo), _mm256_madd_epi16(whi, xhi));
        const __m256 xs = _mm256_broadcast_ss(x.scale + t * size_t(blocks) + size_t(blk));
        acc[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s32), _mm256_mul_ps(sw, xs), acc[i]);
      }
    }
    for (int i = 0; i < NT; ++i)
      y[size_t(t0 + i) * size_t(yStride) + size_t(r)] = hsum(acc[i]) + biasDot<S>(w.biases, sRow, gsum[i], groups);
  }
}

// Batches go four tokens at a time (each weight chunk decoded once for all four), the
// rest one by one.
template <int S, bool Four>
void quantRows(const QuantRows& w, const Q8Activations& x, int tokens, float* y, int yStride, int rowBegin,
               int rowEnd) {
  const int groups = w.cols / w.groupSize;
  float gsum[4][kMaxGroups];
  int t0 = 0;
  for (; t0 + 4 <= tokens; t0 += 4) {
    groupSums(x, t0, 4, groups, w.groupSize, gsum);
    if constexpr (Four) rows4<S, 4>(w, x, t0, y, yStride, rowBegin, rowEnd, gsum);
    else rows8<S, 4>(w, x, t0, y, yStride, rowBegin, rowEnd, gsum);
  }
  for (; t0 < tokens; ++t0) {
    groupSums(x, t0, 1, groups, w.groupSize, gsum);
    float* yt = y + size_t(t0) * size_t(yStride);
    if constexpr (Four) {
      if (w.cols > kMaxLaneCols) rows4<S, 1>(w, x, t0, y, yStride, rowBegin, rowEnd, gsum);
      else if (w.groupSize == 32) rows4One<S, true>(w, x, t0, yt, rowBegin, rowEnd, gsum[0]);
      else rows4One<S, false>(w, x, t0, yt, rowBegin, rowEnd, gsum[0]);
    } else {
      rows8<S, 1>(w, x, t0, y, yStride, rowBegin, rowEnd, gsum);
    }
  }
}

template <int S>
void quantRows4(const QuantRows& w, const Q8Activations& x, int tokens, float* y, int yStride, int rowBegin,
                int rowEnd) {
  quantRows<S, true>(w, x, tokens, y, yStride, rowBegin, rowEnd);
}

template <int S>
void quantRows8(const QuantRows& w, const Q8Activations& x, int tokens, float* y, int yStride, int rowBegin,
                int rowEnd) {
  quantRows<S, false>(w, x, tokens, y, yStride, rowBegin, rowEnd);
}

// T: 0 f32, 1 f16, 2 bf16.
template <int T>
inline __m256 weights8(const void* row, int c) {
  if constexpr (T == 0) return _mm256_loadu_ps(static_cast<const float*>(row) + c);
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(row) + c));
  if constexpr (T == 1) return _mm256_cvtph_ps(raw);
  return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(raw), 16));
}

// One row against one token.
template <int T>
inline float denseDot(const void* row, const float* xt, int cols) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
  int c = 0;
  for (; c + 32 <= cols; c += 32) {
    a0 = _mm256_fmadd_ps(weights8<T>(row, c), _mm256_loadu_ps(xt + c), a0);
    a1 = _mm256_fmadd_ps(weights8<T>(row, c + 8), _mm256_loadu_ps(xt + c + 8), a1);
    a2 = _mm256_fmadd_ps(weights8<T>(row, c + 16), _mm256_loadu_ps(xt + c + 16), a2);
    a3 = _mm256_fmadd_ps(weights8<T>(row, c + 24), _mm256_loadu_ps(xt + c + 24), a3);
  }
  for (; c + 8 <= cols; c += 8) a0 = _mm256_fmadd_ps(weights8<T>(row, c), _mm256_loadu_ps(xt + c), a0);
  float s = hsum(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  for (; c < cols; ++c) {
    float wc;
    if constexpr (T == 0) wc = static_cast<const float*>(row)[c];
    else if constexpr (T == 1) wc = f16Scalar(static_cast<const uint16_t*>(row)[c]);
    else wc = bf16Scalar(static_cast<const uint16_t*>(row)[c]);
    s += wc * xt[c];
  }
  return s;
}

// Four rows against three tokens: each weight vector is loaded (and widened) once for
// three products, and twelve sums stay in registers.
template <int T>
inline void denseTile4x3(const void* const rows[4], const float* x0, const float* x1, const float* x2, int cols,
                         float out[4][3]) {
  __m256 a00 = _mm256_setzero_ps(), a01 = _mm256_setzero_ps(), a02 = _mm256_setzero_ps();
  __m256 a10 = _mm256_setzero_ps(), a11 = _mm256_setzero_ps(), a12 = _mm256_setzero_ps();
  __m256 a20 = _mm256_setzero_ps(), a21 = _mm256_setzero_ps(), a22 = _mm256_setzero_ps();
  __m256 a30 = _mm256_setzero_ps(), a31 = _mm256_setzero_ps(), a32 = _mm256_setzero_ps();
  int c = 0;
  for (; c + 8 <= cols; c += 8) {
    const __m256 v0 = _mm256_loadu_ps(x0 + c), v1 = _mm256_loadu_ps(x1 + c), v2 = _mm256_loadu_ps(x2 + c);
    __m256 w = weights8<T>(rows[0], c);
    a00 = _mm256_fmadd_ps(w, v0, a00), a01 = _mm256_fmadd_ps(w, v1, a01), a02 = _mm256_fmadd_ps(w, v2, a02);
    w = weights8<T>(rows[1], c);
    a10 = _mm256_fmadd_ps(w, v0, a10), a11 = _mm256_fmadd_ps(w, v1, a11), a12 = _mm256_fmadd_ps(w, v2, a12);
    w = weights8<T>(rows[2], c);
    a20 = _mm256_fmadd_ps(w, v0, a20), a21 = _mm256_fmadd_ps(w, v1, a21), a22 = _mm256_fmadd_ps(w, v2, a22);
    w = weights8<T>(rows[3], c);
    a30 = _mm256_fmadd_ps(w, v0, a30), a31 = _mm256_fmadd_ps(w, v1, a31), a32 = _mm256_fmadd_ps(w, v2, a32);
  }
  out[0][0] = hsum(a00), out[0][1] = hsum(a01), out[0][2] = hsum(a02);
  out[1][0] = hsum(a10), out[1][1] = hsum(a11), out[1][2] = hsum(a12);
  out[2][0] = hsum(a20), out[2][1] = hsum(a21), out[2][2] = hsum(a22);
  out[3][0] = hsum(a30), out[3][1] = hsum(a31), out[3][2] = hsum(a32);
  for (; c < cols; ++c)
    for (int i = 0; i < 4; ++i) {
      float wc;
      if constexpr (T == 0) wc = static_cast<const float*>(rows[i])[c];
      else if constexpr (T == 1) wc = f16Scalar(static_cast<const uint16_t*>(rows[i])[c]);
      else wc = bf16Scalar(static_cast<const uint16_t*>(rows[i])[c]);
      out[i][0] += wc * x0[c], out[i][1] += wc * x1[c], out[i][2] += wc * x2[c];
    }
}

template <int T>
void denseRows(const DenseRows& w, const float* x, int tokens, float* y, int yStride, int rowBegin,
               int rowEnd) {
  const size_t elem = T == 0 ? 4 : 2;
  const int cols = w.cols;
  auto rowAt = [&](int r) { return static_cast<const void*>(static_cast<const char*>(w.data) + size_t(r) * size_t(cols) * elem); };
  auto token = [&](int t) { return x + size_t(t) * size_t(cols); };
  int r = rowBegin;
  if (tokens >= 3) {
    // Quads of rows, each held while the tokens pass over it three at a time.
    for (; r + 4 <= rowEnd; r += 4) {
      const void* rows[4] = {rowAt(r), rowAt(r + 1), rowAt(r + 2), rowAt(r + 3)};
      int t = 0;
      for (; t + 3 <= tokens; t += 3) {
        float out[4][3];
        denseTile4x3<T>(rows, token(t), token(t + 1), token(t + 2), cols, out);
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 3; ++j) y[size_t(t + j) * size_t(yStride) + size_t(r + i)] = out[i][j];
      }
      for (; t < tokens; ++t)
        for (int i = 0; i < 4; ++i) y[size_t(t) * size_t(yStride) + size_t(r + i)] = denseDot<T>(rows[i], token(t), cols);
    }
  }
  for (; r < rowEnd; ++r)
    for (int t = 0; t < tokens; ++t) y[size_t(t) * size_t(yStride) + size_t(r)] = denseDot<T>(rowAt(r), token(t), cols);
}

// e^x for 8 lanes, relative error about 2e-7 over the float range (Cephes polynomial).
inline __m256 exp8(__m256 x) {
  x = _mm256_min_ps(x, _mm256_set1_ps(88.3762626647949f));
  x = _mm256_max_ps(x, _mm256_set1_ps(-87.3365447505531f));
  __m256 fx = _mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), _mm256_set1_ps(0.5f));
  fx = _mm256_floor_ps(fx);
  x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(0.693359375f), x);
  x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(-2.12194440e-4f), x);
  __m256 y = _mm256_set1_ps(1.9875691500e-4f);
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507e-3f));
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073e-3f));
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894e-2f));
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459e-1f));
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201e-1f));
  y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
  const __m256i pow2n = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(fx), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(y, _mm256_castsi256_ps(pow2n));
}

// scores[j] = exp(scores[j] − max) for j in [0, n); returns their sum.
float expInPlace(float* scores, int n, float max) {
  const __m256 vmax = _mm256_set1_ps(max);
  __m256 vsum = _mm256_setzero_ps();
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 p = exp8(_mm256_sub_ps(_mm256_loadu_ps(scores + j), vmax));
    _mm256_storeu_ps(scores + j, p);
    vsum = _mm256_add_ps(vsum, p);
  }
  float tail = 0;
  for (; j < n; ++j) {
    scores[j] = __builtin_expf(scores[j] - max);
    tail += scores[j];
  }
  return hsum(vsum) + tail;
}

void attendF16(const float* q, const uint16_t* k, const uint16_t* v, int n, int headDim, float scale,
               float* scores, float& maxScore, float& sumExp, float* acc) {
  if (headDim % 32 != 0) {
    portableKernels().attendF16(q, k, v, n, headDim, scale, scores, maxScore, sumExp, acc);
    return;
  }
  float blockMax = maxScore;
  int j = 0;
  // Eight positions at a time: eight dot products in flight, reduced together.
  for (; j + 8 <= n; j += 8) {
    __m256 a[8];
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) a[p] = _mm256_setzero_ps();
    const uint16_t* kj = k + size_t(j) * size_t(headDim);
    for (int d = 0; d < headDim; d += 8) {
      const __m256 qv = _mm256_loadu_ps(q + d);
#pragma GCC unroll 8
      for (int p = 0; p < 8; ++p)
        a[p] = _mm256_fmadd_ps(qv, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kj + size_t(p) * size_t(headDim) + size_t(d)))), a[p]);
    }
    const __m256 h01 = _mm256_hadd_ps(a[0], a[1]), h23 = _mm256_hadd_ps(a[2], a[3]);
    const __m256 h45 = _mm256_hadd_ps(a[4], a[5]), h67 = _mm256_hadd_ps(a[6], a[7]);
    const __m256 h0123 = _mm256_hadd_ps(h01, h23), h4567 = _mm256_hadd_ps(h45, h67);
    const __m256 sums = _mm256_add_ps(_mm256_permute2f128_ps(h0123, h4567, 0x20), _mm256_permute2f128_ps(h0123, h4567, 0x31));
    const __m256 sc = _mm256_mul_ps(sums, _mm256_set1_ps(scale));
    _mm256_storeu_ps(scores + j, sc);
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(sc), _mm256_extractf128_ps(sc, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    const float bm = _mm_cvtss_f32(m);
    if (bm > blockMax) blockMax = bm;
  }
  for (; j < n; ++j) {
    const uint16_t* kj = k + size_t(j) * size_t(headDim);
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    for (int d = 0; d < headDim; d += 16) {
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(q + d),
                           _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kj + d))), a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(q + d + 8),
                           _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kj + d + 8))), a1);
    }
    const float s = hsum(_mm256_add_ps(a0, a1)) * scale;
    scores[j] = s;
    if (s > blockMax) blockMax = s;
  }
  const float correction = __builtin_expf(maxScore - blockMax);
  sumExp *= correction;
  sumExp += expInPlace(scores, n, blockMax);
  const __m256 corr = _mm256_set1_ps(correction);
  for (int d0 = 0; d0 < headDim; d0 += 32) {
    __m256 o0 = _mm256_mul_ps(_mm256_loadu_ps(acc + d0), corr);
    __m256 o1 = _mm256_mul_ps(_mm256_loadu_ps(acc + d0 + 8), corr);
    __m256 o2 = _mm256_mul_ps(_mm256_loadu_ps(acc + d0 + 16), corr);
    __m256 o3 = _mm256_mul_ps(_mm256_loadu_ps(acc + d0 + 24), corr);
    for (int jj = 0; jj < n; ++jj) {
      const __m256 p = _mm256_set1_ps(scores[jj]);
      const uint16_t* vj = v + size_t(jj) * size_t(headDim) + size_t(d0);
      o0 = _mm256_fmadd_ps(p, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vj))), o0);
      o1 = _mm256_fmadd_ps(p, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vj + 8))), o1);
      o2 = _mm256_fmadd_ps(p, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vj + 16))), o2);
      o3 = _mm256_fmadd_ps(p, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vj + 24))), o3);
    }
    _mm256_storeu_ps(acc + d0, o0);
    _mm256_storeu_ps(acc + d0 + 8, o1);
    _mm256_storeu_ps(acc + d0 + 16, o2);
    _mm256_storeu_ps(acc + d0 + 24, o3);
  }
  maxScore = blockMax;
}

inline __m256 halves8(const uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// How many positions ahead the pair kernel asks for keys.
constexpr int kKeysAhead = 8;
// Asks for `rows` rows of f16 head vectors, headDim values each, to be loaded into cache.
inline void prefetchRows(const uint16_t* first, int rows, int headDim) {
  const char* p = reinterpret_cast<const char*>(first);
  const size_t bytes = size_t(rows) * size_t(headDim) * 2;
  for (size_t off = 0; off < bytes; off += 64) _mm_prefetch(p + off, _MM_HINT_T0);
}

// Two query heads over the same positions: every key and value is converted from f16 once
// and used by both heads, which halves the conversions and loads of the single-head kernel.
void attendF16Pair(const float* q, const uint16_t* k, const uint16_t* v, int n, int headDim, float scale,
                   float* scores, float* maxScore, float* sumExp, float* acc, size_t accStride) {
  if (headDim % 32 != 0) {
    portableKernels().attendF16Pair(q, k, v, n, headDim, scale, scores, maxScore, sumExp, acc, accStride);
    return;
  }
  const float* q0 = q;
  const float* q1 = q + headDim;
  float* s0 = scores;
  float* s1 = scores + n;
  float m0 = maxScore[0], m1 = maxScore[1];
  const __m256 vscale = _mm256_set1_ps(scale);
  int j = 0;
  // Four positions at a time: eight dot products in flight, reduced together.
  for (; j + 4 <= n; j += 4) {
    __m256 a[4], b[4];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) a[p] = b[p] = _mm256_setzero_ps();
    const uint16_t* kj = k + size_t(j) * size_t(headDim);
    // The keys a few positions ahead, and the values of these positions, which the value
    // pass below reads a column block at a time.
    if (j + 4 + kKeysAhead <= n) prefetchRows(kj + size_t(kKeysAhead) * size_t(headDim), 4, headDim);
    prefetchRows(v + size_t(j) * size_t(headDim), 4, headDim);
    for (int d = 0; d < headDim; d += 8) {
      const __m256 x0 = _mm256_loadu_ps(q0 + d), x1 = _mm256_loadu_ps(q1 + d);
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) {
        const __m256 kv = halves8(kj + size_t(p) * size_t(headDim) + size_t(d));
        a[p] = _mm256_fmadd_ps(x0, kv, a[p]);
        b[p] = _mm256_fmadd_ps(x1, kv, b[p]);
      }
    }
    // [head 0: positions 0..3 | head 1: positions 0..3], each still split over two lanes.
    const __m256 ha = _mm256_hadd_ps(_mm256_hadd_ps(a[0], a[1]), _mm256_hadd_ps(a[2], a[3]));
    const __m256 hb = _mm256_hadd_ps(_mm256_hadd_ps(b[0], b[1]), _mm256_hadd_ps(b[2], b[3]));
    const __m256 sums = _mm256_add_ps(_mm256_permute2f128_ps(ha, hb, 0x20), _mm256_permute2f128_ps(ha, hb, 0x31));
    const __m256 sc = _mm256_mul_ps(sums, vscale);
    _mm_storeu_ps(s0 + j, _mm256_castps256_ps128(sc));
    _mm_storeu_ps(s1 + j, _mm256_extractf128_ps(sc, 1));
    for (int p = 0; p < 4; ++p) {
      m0 = s0[j + p] > m0 ? s0[j + p] : m0;
      m1 = s1[j + p] > m1 ? s1[j + p] : m1;
    }
  }
  for (; j < n; ++j) {
    const uint16_t* kj = k + size_t(j) * size_t(headDim);
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    for (int d = 0; d < headDim; d += 8) {
      const __m256 kv = halves8(kj + d);
      a = _mm256_fmadd_ps(_mm256_loadu_ps(q0 + d), kv, a);
      b = _mm256_fmadd_ps(_mm256_loadu_ps(q1 + d), kv, b);
    }
    s0[j] = hsum(a) * scale;
    s1[j] = hsum(b) * scale;
    m0 = s0[j] > m0 ? s0[j] : m0;
    m1 = s1[j] > m1 ? s1[j] : m1;
  }
  const float c0 = __builtin_expf(maxScore[0] - m0), c1 = __builtin_expf(maxScore[1] - m1);
  sumExp[0] = sumExp[0] * c0 + expInPlace(s0, n, m0);
  sumExp[1] = sumExp[1] * c1 + expInPlace(s1, n, m1);
  float* acc0 = acc;
  float* acc1 = acc + accStride;
  const __m256 corr0 = _mm256_set1_ps(c0), corr1 = _mm256_set1_ps(c1);
  for (int d0 = 0; d0 < headDim; d0 += 32) {
    __m256 o[4], r[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      o[i] = _mm256_mul_ps(_mm256_loadu_ps(acc0 + d0 + 8 * i), corr0);
      r[i] = _mm256_mul_ps(_mm256_loadu_ps(acc1 + d0 + 8 * i), corr1);
    }
    for (int jj = 0; jj < n; ++jj) {
      const __m256 p0 = _mm256_set1_ps(s0[jj]), p1 = _mm256_set1_ps(s1[jj]);
      const uint16_t* vj = v + size_t(jj) * size_t(headDim) + size_t(d0);
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        const __m256 vv = halves8(vj + 8 * i);
        o[i] = _mm256_fmadd_ps(p0, vv, o[i]);
        r[i] = _mm256_fmadd_ps(p1, vv, r[i]);
      }
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      _mm256_storeu_ps(acc0 + d0 + 8 * i, o[i]);
      _mm256_storeu_ps(acc1 + d0 + 8 * i, r[i]);
    }
  }
  maxScore[0] = m0;
  maxScore[1] = m1;
}

void toF16(const float* in, uint16_t* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  for (; i < n; ++i) out[i] = _cvtss_sh(in[i], _MM_FROUND_TO_NEAREST_INT);
}

// erfc(x) for x ≥ 0 by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7).
inline __m256 erfcPositive8(__m256 x) {
  const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), x, _mm256_set1_ps(1.0f)));
  __m256 p = _mm256_set1_ps(1.061405429f);
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
  p = _mm256_mul_ps(p, t);
  return _mm256_mul_ps(p, exp8(_mm256_mul_ps(_mm256_sub_ps(_mm256_setzero_ps(), x), x)));
}

void gelu(float* x, int n) {
  const __m256 sign = _mm256_set1_ps(-0.0f), half = _mm256_set1_ps(0.5f), root = _mm256_set1_ps(0.70710678118654752f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256 u = _mm256_mul_ps(v, root);
    // 1 + erf(u) is erfc(|u|) below zero and 2 − erfc(u) above, with no cancellation.
    const __m256 c = erfcPositive8(_mm256_andnot_ps(sign, u));
    const __m256 onePlusErf = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(2.0f), c), c, u);
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), onePlusErf));
  }
  for (; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + __builtin_erff(x[i] * 0.70710678118654752f));
}

void siluMul(const float* gate, const float* up, float* out, int n) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 g = _mm256_loadu_ps(gate + i);
    const __m256 e = exp8(_mm256_sub_ps(zero, g));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_div_ps(g, _mm256_add_ps(one, e)), _mm256_loadu_ps(up + i)));
  }
  for (; i < n; ++i) out[i] = gate[i] / (1.0f + __builtin_expf(-gate[i])) * up[i];
}

// Activation quantisation, bit for bit what the portable kernel computes (the same block
// maximum, the same float divisions, round-half-even from the default rounding mode), so
// both kernel sets see identical activations. Paired: each chunk of 64 (or the last 32)
// stores its even-indexed values, then its odd ones.
template <bool Paired>
void quantize(const float* values, const Q8Activations& x, int t) {
  const int blocks = x.cols / kQ8Block;
  int8_t* q = x.q + size_t(t) * size_t(x.cols);
  float* scale = x.scale + size_t(t) * size_t(blocks);
  float* sum = x.sum + size_t(t) * size_t(blocks);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Within each 16-byte lane: its even bytes, then its odd ones.
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  __m256i previous = _mm256_setzero_si256();  // the first block of a pending chunk of 64
  for (int blk = 0; blk < blocks; ++blk) {
    const float* v = values + blk * kQ8Block;
    __m256 f[4];
    __m256 m = _mm256_setzero_ps();
    for (int i = 0; i < 4; ++i) {
      f[i] = _mm256_loadu_ps(v + 8 * i);
      m = _mm256_max_ps(m, _mm256_and_ps(f[i], absMask));
    }
    __m128 m4 = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    m4 = _mm_max_ps(m4, _mm_movehl_ps(m4, m4));
    m4 = _mm_max_ss(m4, _mm_movehdup_ps(m4));
    const float amax = _mm_cvtss_f32(m4);
    const float d = amax / 127.0f;
    const float id = d > 0 ? 1.0f / d : 0.0f;
    const __m256 vid = _mm256_set1_ps(id);
    const __m256i lo = _mm256_set1_epi32(-127), hi = _mm256_set1_epi32(127);
    __m256i n[4];
    __m256i total = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) {
      n[i] = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(f[i], vid)), lo), hi);
      total = _mm256_add_epi32(total, n[i]);
    }
    const __m256i bytes = _mm256_permutevar8x32_epi32(
        _mm256_packs_epi16(_mm256_packs_epi32(n[0], n[1]), _mm256_packs_epi32(n[2], n[3])), order);
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    scale[blk] = d;
    sum[blk] = d * float(_mm_cvtsi128_si32(s));
    const int e0 = blk * kQ8Block;
    if constexpr (!Paired) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + e0), bytes);
    } else if (e0 % 64 == 0 && e0 + 64 <= x.cols) {
      previous = bytes;  // stored with its second half
    } else if (e0 % 64 != 0) {
      // Quarters [E0 O0 E1 O1] and [E2 O2 E3 O3] of the chunk's two halves (E: even bytes).
      const __m256i a = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(previous, split), 0xd8);
      const __m256i b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, split), 0xd8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + e0 - 32), _mm256_permute2x128_si256(a, b, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + e0), _mm256_permute2x128_si256(a, b, 0x31));
    } else {
      // The last 32 values of a row: evens, then odds.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + e0),
                          _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, split), 0xd8));
    }
  }
}

const KernelSet kAvx2 = {
    "avx2",
    denseRows<0>, denseRows<1>, denseRows<2>,
    {{quantRows4<0>, quantRows4<1>, quantRows4<2>}, {quantRows8<0>, quantRows8<1>, quantRows8<2>}},
    quantize<false>, quantize<true>,
    attendF16, attendF16Pair, toF16, siluMul, gelu,
};

}  // namespace

const KernelSet* avx2Kernels() { return &kAvx2; }

}  // namespace parlix::inference
