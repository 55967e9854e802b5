// Rotary frequencies: plain, linear interpolation and YaRN.
#include "Inference/Core/Rope.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace parlix::inference {
namespace {

double yarnMscale(double scale, double mscale) {
  return scale <= 1.0 ? 1.0 : 0.1 * mscale * std::log(scale) + 1.0;
}

double correctionDim(double rotations, int dim, double base, double maxPositions) {
  return dim * std::log(maxPositions / (rotations * 2.0 * std::numbers::pi)) / (2.0 * std::log(base));
}

}  // namespace

Rope::Rope(int headDim, double theta, const RopeScaling& scaling, int maxPositions) : headDim_(headDim) {
  const int half = headDim / 2;
  invFreq_.resize(size_t(half));
  for (int i = 0; i < half; ++i) invFreq_[size_t(i)] = 1.0 / std::pow(theta, double(2 * i) / headDim);
  switch (scaling.type) {
    case RopeScaling::Type::none:
      break;
    case RopeScaling::Type::linear:
      for (double& f : invFreq_) f /= scaling.factor;
      break;
    case RopeScaling::Type::yarn: {
      const double factor = scaling.factor;
      const double original = scaling.originalMaxPositions > 0 ? scaling.originalMaxPositions : maxPositions;
      if (scaling.attentionFactor > 0) {
        attentionFactor_ = scaling.attentionFactor;
      } else if (scaling.mscale > 0 && scaling.mscaleAllDim > 0) {
        attentionFactor_ = yarnMscale(factor, scaling.mscale) / yarnMscale(factor, scaling.mscaleAllDim);
      } else {
        attentionFactor_ = yarnMscale(factor, 1.0);
      }
      double low = std::floor(correctionDim(scaling.betaFast, headDim, theta, original));
      double high = std::ceil(correctionDim(scaling.betaSlow, headDim, theta, original));
      low = std::max(low, 0.0);
      high = std::min(high, double(headDim - 1));
      if (low == high) high += 0.001;
      for (int i = 0; i < half; ++i) {
        const double ramp = std::clamp((i - low) / (high - low), 0.0, 1.0);
        const double extrapolation = 1.0 - ramp;
        const double base = invFreq_[size_t(i)];
        invFreq_[size_t(i)] = base / factor * (1.0 - extrapolation) + base * extrapolation;
      }
      break;
    }
  }
}

void Rope::angles(int position, float* cos, float* sin) const {
  for (size_t i = 0; i < invFreq_.size(); ++i) {
    const double a = double(position) * invFreq_[i];
    cos[i] = float(std::cos(a) * attentionFactor_);
    sin[i] = float(std::sin(a) * attentionFactor_);
  }
}

}  // namespace parlix::inference
