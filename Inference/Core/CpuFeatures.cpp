// Run-time CPU feature detection.
#include "Inference/Core/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace parlix::inference {

const CpuFeatures& CpuFeatures::detected() {
  static const CpuFeatures features = [] {
    CpuFeatures f;
    const char* forced = std::getenv("PARLIX_INFERENCE_SCALAR");
    if (forced && std::strcmp(forced, "1") == 0) return f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = __builtin_cpu_supports("fma");
    f.f16c = __builtin_cpu_supports("f16c");
#endif
    return f;
  }();
  return features;
}

}  // namespace parlix::inference
