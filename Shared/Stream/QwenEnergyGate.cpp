// Root-mean-square and peak tests of the energy gate.
#include "Shared/Stream/QwenEnergyGate.h"

#include <cmath>

namespace parlix {

bool QwenEnergyGate::hasEnergy(std::span<const float> samples, float threshold) {
  if (samples.empty()) return false;
  float sumOfSquares = 0;
  for (float s : samples) sumOfSquares += s * s;
  if (std::sqrt(sumOfSquares / static_cast<float>(samples.size())) >= threshold) return true;
  float peak = 0;
  for (float s : samples) peak = std::fmax(peak, std::fabs(s));
  return peak >= threshold;
}

}  // namespace parlix
