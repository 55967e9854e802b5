// Rotary position embedding: frequencies from theta and the configured scaling.
#pragma once

#include <string>
#include <vector>

namespace parlix::inference {

// How a model stretches its rotary frequencies beyond the trained context.
struct RopeScaling {
  enum class Type { none, linear, yarn };
  Type type = Type::none;
  double factor = 1.0;
  int originalMaxPositions = 0;  // yarn; 0 → the model's max_position_embeddings
  double betaFast = 32.0, betaSlow = 1.0;
  double attentionFactor = 0.0;  // yarn; 0 → derived from factor
  double mscale = 0.0, mscaleAllDim = 0.0;
};

// headDim/2 inverse frequencies and the factor every cos and sin is multiplied by.
class Rope {
 public:
  Rope() = default;
  Rope(int headDim, double theta, const RopeScaling& scaling, int maxPositions);

  int headDim() const { return headDim_; }
  double attentionFactor() const { return attentionFactor_; }
  const std::vector<double>& inverseFrequencies() const { return invFreq_; }
  // cos and sin (headDim/2 each) of one position.
  void angles(int position, float* cos, float* sin) const;

 private:
  int headDim_ = 0;
  double attentionFactor_ = 1.0;
  std::vector<double> invFreq_;
};

}  // namespace parlix::inference
