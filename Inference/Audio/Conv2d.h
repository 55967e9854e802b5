// A 2-D convolution over channels-last feature maps, as speech encoders down-sample
// spectrograms with.
#pragma once

#include <string>
#include <vector>

#include "Inference/Core/Linear.h"

namespace parlix::inference {

// Reusable buffers of Conv2d::forward; grown on first use to the largest map, then
// reused. One forward pass at a time.
struct Conv2dScratch {
  std::vector<float> columns;  // the unfolded input patches
  ActivationScratch activations;
};

// Square kernels with one stride and zero padding on all sides. Weights are stored
// channels-last, [out][kernel row][kernel column][in] (so each output channel is one row
// of kernel·kernel·in values over the unfolded patch), with a bias per output channel.
// Maps are [height][width][channels]. Immutable after load; any thread.
class Conv2d {
 public:
  // "<name>.weight" of shape [out, kernel, kernel, in] and "<name>.bias" of [out].
  static Conv2d fromStore(const WeightStore& store, const std::string& name, int in, int out, int kernel,
                          int stride, int padding, const KernelSet& kernels);

  int inChannels() const { return in_; }
  int outChannels() const { return out_; }
  int outputSize(int size) const { return (size + 2 * padding_ - kernel_) / stride_ + 1; }

  // input: height × width × in floats; output: outputSize(height) × outputSize(width) ×
  // out floats. Inference pool.
  void forward(const float* input, int height, int width, float* output, Conv2dScratch& scratch,
               ThreadPool& pool) const;

 private:
  Linear linear_;
  int in_ = 0, out_ = 0, kernel_ = 0, stride_ = 1, padding_ = 0;
};

}  // namespace parlix::inference
