// Encoder layers of speech models: block attention, layer norms and the feed-forward part.
#include "Inference/Audio/AudioEncoderLayer.h"

#include <algorithm>
#include <cmath>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/Ops.h"

namespace parlix::inference {

std::optional<EncoderActivation> encoderActivationNamed(const std::string& name) {
  if (name == "gelu") return EncoderActivation::gelu;
  if (name == "gelu_new" || name == "gelu_pytorch_tanh") return EncoderActivation::geluTanh;
  return std::nullopt;
}

void applyActivation(EncoderActivation activation, const KernelSet& kernels, float* x, int n) {
  if (activation == EncoderActivation::gelu) kernels.gelu(x, n);
  else geluTanh(x, n);
}

EncoderScratch::EncoderScratch(int tokens, int width, int ffnWidth, int threads, int maxBlock)
    : maxTokens(tokens),
      normed(size_t(tokens) * size_t(width)),
      q(size_t(tokens) * size_t(width)),
      k(size_t(tokens) * size_t(width)),
      v(size_t(tokens) * size_t(width)),
      attention(size_t(tokens) * size_t(width)),
      projected(size_t(tokens) * size_t(width)),
      ffn(size_t(tokens) * size_t(ffnWidth)),
      scores(size_t(std::max(threads, 1)) * size_t(std::max(maxBlock, 1))),
      activations(std::max(width, ffnWidth), tokens) {}

void blockAttention(const float* q, const float* k, const float* v, int tokens, int heads, int headDim,
                    int blockTokens, float* out, std::vector<float>& scores, ThreadPool& pool) {
  const int width = heads * headDim;
  const int blocks = (tokens + blockTokens - 1) / blockTokens;
  const float scale = 1.0f / std::sqrt(float(headDim));
  const int tasks[1] = {blocks * heads};
  pool.runPhases(tasks, [&](int, int task, int slot) {
    const int block = task / heads, head = task % heads;
    const int begin = block * blockTokens, end = std::min(tokens, begin + blockTokens);
    float* p = scores.data() + size_t(slot) * size_t(blockTokens);
    const size_t offset = size_t(head) * size_t(headDim);
    for (int i = begin; i < end; ++i) {
      const float* qi = q + size_t(i) * size_t(width) + offset;
      for (int j = begin; j < end; ++j) {
        const float* kj = k + size_t(j) * size_t(width) + offset;
        float dot = 0;
        for (int d = 0; d < headDim; ++d) dot += qi[d] * kj[d];
        p[j - begin] = dot * scale;
      }
      softmax(p, end - begin);
      float* o = out + size_t(i) * size_t(width) + offset;
      std::fill(o, o + headDim, 0.0f);
      for (int j = begin; j < end; ++j) {
        const float* vj = v + size_t(j) * size_t(width) + offset;
        const float w = p[j - begin];
        for (int d = 0; d < headDim; ++d) o[d] += w * vj[d];
      }
    }
  });
}

AudioEncoderLayer AudioEncoderLayer::fromStore(const WeightStore& store, const std::string& prefix, int width,
                                               int ffnWidth, bool keyBias, const KernelSet& kernels) {
  AudioEncoderLayer layer;
  layer.attentionNormWeight = loadVector(store, prefix + "self_attn_layer_norm.weight", width);
  layer.attentionNormBias = loadVector(store, prefix + "self_attn_layer_norm.bias", width);
  layer.finalNormWeight = loadVector(store, prefix + "final_layer_norm.weight", width);
  layer.finalNormBias = loadVector(store, prefix + "final_layer_norm.bias", width);
  layer.q = Linear::fromStore(store, prefix + "self_attn.q_proj", width, width, kernels, true);
  layer.k = Linear::fromStore(store, prefix + "self_attn.k_proj", width, width, kernels, keyBias);
  layer.v = Linear::fromStore(store, prefix + "self_attn.v_proj", width, width, kernels, true);
  layer.out = Linear::fromStore(store, prefix + "self_attn.out_proj", width, width, kernels, true);
  layer.fc1 = Linear::fromStore(store, prefix + "fc1", ffnWidth, width, kernels, true);
  layer.fc2 = Linear::fromStore(store, prefix + "fc2", width, ffnWidth, kernels, true);
  layer.kernels = &kernels;
  return layer;
}

void AudioEncoderLayer::forward(float* x, int tokens, int heads, int blockTokens, EncoderActivation activation,
                                float normEps, EncoderScratch& s, ThreadPool& pool) const {
  if (tokens > s.maxTokens) throw InferenceError("encoder pass of more positions than its scratch holds");
  const int width = q.cols(), ffnWidth = fc1.rows();
  auto perToken = [&](auto&& fn) {
    if (tokens >= 8) pool.parallelFor(tokens, fn);
    else for (int t = 0; t < tokens; ++t) fn(t);
  };
  perToken([&](int t) {
    layerNorm(x + size_t(t) * size_t(width), attentionNormWeight.data(), attentionNormBias.data(), width, normEps,
              s.normed.data() + size_t(t) * size_t(width));
  });
  // q, k and v in one parallel loop, their biases in one pass over the tokens.
  const WeightMatrix::Product qkv[] = {{&q.weight, s.q.data()}, {&k.weight, s.k.data()}, {&v.weight, s.v.data()}};
  WeightMatrix::multiplyAll(qkv, s.normed.data(), tokens, s.activations, pool);
  perToken([&](int t) {
    for (const auto& [layer, out] : {std::pair{&q, &s.q}, std::pair{&k, &s.k}, std::pair{&v, &s.v}})
      if (!layer->bias.empty()) addInPlace(out->data() + size_t(t) * size_t(width), layer->bias.data(), width);
  });
  blockAttention(s.q.data(), s.k.data(), s.v.data(), tokens, heads, width / heads, blockTokens, s.attention.data(),
                 s.scores, pool);
  out.apply(s.attention.data(), tokens, s.projected.data(), s.activations, pool);
  perToken([&](int t) {
    float* row = x + size_t(t) * size_t(width);
    addInPlace(row, s.projected.data() + size_t(t) * size_t(width), width);
    layerNorm(row, finalNormWeight.data(), finalNormBias.data(), width, normEps,
              s.normed.data() + size_t(t) * size_t(width));
  });
  fc1.weight.multiply(s.normed.data(), tokens, s.ffn.data(), s.activations, pool);
  perToken([&](int t) {
    float* row = s.ffn.data() + size_t(t) * size_t(ffnWidth);
    addInPlace(row, fc1.bias.data(), ffnWidth);
    applyActivation(activation, *kernels, row, ffnWidth);
  });
  fc2.apply(s.ffn.data(), tokens, s.projected.data(), s.activations, pool);
  perToken([&](int t) {
    addInPlace(x + size_t(t) * size_t(width), s.projected.data() + size_t(t) * size_t(width), width);
  });
}

std::vector<float> sinusoidalPositions(int positions, int width) {
  const int half = width / 2;
  const double increment = std::log(10000.0) / double(std::max(half - 1, 1));
  std::vector<float> table(size_t(positions) * size_t(width));
  for (int p = 0; p < positions; ++p)
    for (int i = 0; i < half; ++i) {
      const double angle = double(p) * std::exp(-increment * i);
      table[size_t(p) * size_t(width) + size_t(i)] = float(std::sin(angle));
      table[size_t(p) * size_t(width) + size_t(half + i)] = float(std::cos(angle));
    }
  return table;
}

}  // namespace parlix::inference
