// What the processor offers, detected once at run time.
#pragma once

namespace parlix::inference {

struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
  bool f16c = false;

  bool hasAvx2Fma() const { return avx2 && fma && f16c; }

  // The features of this machine. PARLIX_INFERENCE_SCALAR=1 in the environment forces
  // the portable kernels (to compare the paths on one machine). Any thread.
  static const CpuFeatures& detected();
  // No SIMD at all: the portable kernels.
  static CpuFeatures portable() { return {}; }
};

}  // namespace parlix::inference
