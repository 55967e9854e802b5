// Whether a block of samples carries enough energy to be worth recognising.
#pragma once

#include <span>

namespace parlix {

// Stateless; any thread.
struct QwenEnergyGate {
  // True when the root mean square, or else the largest absolute sample, reaches the
  // threshold; false for an empty block.
  static bool hasEnergy(std::span<const float> samples, float threshold);
};

}  // namespace parlix
