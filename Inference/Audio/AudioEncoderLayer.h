// A pre-norm transformer layer of a speech encoder, attending within blocks of positions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Inference/Core/Linear.h"

namespace parlix::inference {

enum class EncoderActivation { gelu, geluTanh };

// "gelu" (the erf form) or "gelu_new" / "gelu_pytorch_tanh"; nullopt for others.
std::optional<EncoderActivation> encoderActivationNamed(const std::string& name);
// In place over n values. Any thread.
void applyActivation(EncoderActivation activation, const KernelSet& kernels, float* x, int n);

// Buffers of one encoder forward pass over up to maxTokens positions, allocated once.
// One pass at a time.
struct EncoderScratch {
  EncoderScratch() = default;
  EncoderScratch(int maxTokens, int width, int ffnWidth, int threads, int maxBlock);
  int maxTokens = 0;
  std::vector<float> normed, q, k, v, attention, projected, ffn;
  std::vector<float> scores;  // per thread, one block row of attention weights
  ActivationScratch activations;
};

// Softmax attention of each position over the positions of its own block: blocks of
// blockTokens consecutive positions (the last may be shorter), no mask inside a block.
// q, k and v hold tokens × heads·headDim floats; out the same. scores: blockTokens floats
// per pool thread. Inference pool.
void blockAttention(const float* q, const float* k, const float* v, int tokens, int heads, int headDim,
                    int blockTokens, float* out, std::vector<float>& scores, ThreadPool& pool);

// LayerNorm → self-attention (q, k, v, out projections with biases; the key bias is
// optional) → residual; LayerNorm → fc1 → activation → fc2 → residual. Tensor names as
// the Whisper-style checkpoints write them under the layer's prefix. Immutable; any thread.
struct AudioEncoderLayer {
  std::vector<float> attentionNormWeight, attentionNormBias, finalNormWeight, finalNormBias;
  Linear q, k, v, out, fc1, fc2;
  const KernelSet* kernels = nullptr;

  static AudioEncoderLayer fromStore(const WeightStore& store, const std::string& prefix, int width, int ffnWidth,
                                     bool keyBias, const KernelSet& kernels);

  // x: tokens × width floats, updated in place. Inference pool.
  void forward(float* x, int tokens, int heads, int blockTokens, EncoderActivation activation, float normEps,
               EncoderScratch& scratch, ThreadPool& pool) const;
};

// The sinusoidal position table of Whisper-style encoders: row p holds sin(p·f_i) for
// the first width/2 values and cos(p·f_i) for the rest, f_i = exp(−i·ln(10000)/(width/2 − 1)).
std::vector<float> sinusoidalPositions(int positions, int width);

}  // namespace parlix::inference
