// The audio encoder of Qwen3-ASR: log-mel features → convolutional down-sampling per
// chunk → transformer layers attending within windows → projection into the decoder's
// embedding space.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "Inference/Audio/AudioEncoderLayer.h"
#include "Inference/Audio/Conv2d.h"
#include "Inference/Speech/Qwen3ASRConfig.h"

namespace parlix::inference {

// The audio is cut into chunks of chunkFrames() feature frames (1 s for the published
// models); each chunk is down-sampled on its own by three stride-2 convolutions (8× in
// time) and gets the positions 0, 1, … of its own outputs. The encoder layers then attend
// within windows of chunksPerWindow() chunks (8 s), so the output of a complete window
// depends on that window's audio only: a streaming session encodes each window once
// complete, and the current window again as it grows.
//
// The last chunk of an audio may be short. In a whole pass it is zero-padded to a full
// chunk when the audio holds a full chunk at all (a shorter audio is its one chunk,
// unpadded): the padding changes the convolutions' outputs at the chunk's end, so callers
// pass the padded length. Weights borrowed from the checkpoint; immutable; any thread.
class Qwen3ASRAudioEncoder {
 public:
  // The tensors under "audio_tower." as the MLX conversions name and lay them out.
  // Throws InferenceError naming a missing or misshapen tensor.
  static std::unique_ptr<Qwen3ASRAudioEncoder> load(const WeightStore& store, const Qwen3ASRAudioConfig& config,
                                                    const KernelSet& kernels);

  const Qwen3ASRAudioConfig& config() const { return config_; }
  int chunkFrames() const { return config_.chunkFrames(); }
  // Outputs of a chunk of `frames` feature frames (13 for a full chunk of 100).
  int chunkTokens(int frames) const;
  int tokensPerWindow() const { return chunkTokens(chunkFrames()) * config_.chunksPerWindow(); }
  // Outputs of a whole audio of `frames` frames.
  int outputTokens(int frames) const;

  // Per-pass buffers, sized once for the largest chunk and window. One pass at a time.
  struct Scratch {
    std::vector<float> map, mapA, mapB, flat;
    Conv2dScratch conv;
    EncoderScratch layers;
    ActivationScratch activations;
  };
  std::unique_ptr<Scratch> newScratch(int threads) const;

  // One chunk's down-sampled rows (width floats each, positions added): `frames` feature
  // frames (melBins floats each, normalised), zero-padded to paddedFrames. Writes
  // chunkTokens(frames) rows. Inference pool.
  void chunk(const float* features, int frames, int paddedFrames, float* out, Scratch& scratch, ThreadPool& pool) const;
  // The encoder layers, final norm and projector over chunk rows: `tokens` rows of width
  // floats, attending within blocks of blockTokens rows, into tokens rows of outputWidth
  // floats. hidden is overwritten. Inference pool.
  void layers(float* hidden, int tokens, int blockTokens, float* out, Scratch& scratch, ThreadPool& pool) const;

  // The whole pass over `frames` normalised feature frames: outputTokens(frames) rows of
  // outputWidth floats. Inference pool.
  std::vector<float> encode(std::span<const float> features, int frames, ThreadPool& pool) const;
  // The attention block size of a whole pass over `frames` frames.
  int blockTokensFor(int frames) const;

 private:
  Qwen3ASRAudioEncoder() = default;
  Qwen3ASRAudioConfig config_;
  Conv2d conv1_, conv2_, conv3_;
  Linear convOut_;
  std::vector<float> positions_;
  std::vector<AudioEncoderLayer> layers_;
  std::vector<float> postNormWeight_, postNormBias_;
  Linear proj1_, proj2_;
  int downsampledBins_ = 0;  // mel bins after the three convolutions
  const KernelSet* kernels_ = nullptr;
};

}  // namespace parlix::inference
