// The Qwen3-ASR audio encoder's forward pass.
#include "Inference/Speech/Qwen3ASRAudioEncoder.h"

#include <algorithm>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/Ops.h"

namespace parlix::inference {
namespace {

constexpr const char* kPrefix = "audio_tower.";
constexpr float kNormEps = 1e-5f;
// Whole passes run the layers over this many windows at a time, bounding their buffers.
constexpr int kWindowsPerPass = 8;

int halved(int n) { return n <= 0 ? 0 : (n - 1) / 2 + 1; }

}  // namespace

std::unique_ptr<Qwen3ASRAudioEncoder> Qwen3ASRAudioEncoder::load(const WeightStore& store,
                                                                 const Qwen3ASRAudioConfig& c,
                                                                 const KernelSet& kernels) {
  std::unique_ptr<Qwen3ASRAudioEncoder> e(new Qwen3ASRAudioEncoder());
  e->config_ = c;
  e->kernels_ = &kernels;
  const std::string p = kPrefix;
  const int ch = c.downsampleChannels;
  e->conv1_ = Conv2d::fromStore(store, p + "conv2d1", 1, ch, 3, 2, 1, kernels);
  e->conv2_ = Conv2d::fromStore(store, p + "conv2d2", ch, ch, 3, 2, 1, kernels);
  e->conv3_ = Conv2d::fromStore(store, p + "conv2d3", ch, ch, 3, 2, 1, kernels);
  e->downsampledBins_ = halved(halved(halved(c.melBins)));
  e->convOut_ = Linear::fromStore(store, p + "conv_out", c.width, ch * e->downsampledBins_, kernels, false);
  e->positions_ = sinusoidalPositions(std::min(c.maxSourcePositions, e->chunkTokens(c.chunkFrames())), c.width);
  for (int l = 0; l < c.layers; ++l)
    e->layers_.push_back(AudioEncoderLayer::fromStore(store, p + "layers." + std::to_string(l) + ".", c.width,
                                                      c.ffnWidth, true, kernels));
  e->postNormWeight_ = loadVector(store, p + "ln_post.weight", c.width);
  e->postNormBias_ = loadVector(store, p + "ln_post.bias", c.width);
  e->proj1_ = Linear::fromStore(store, p + "proj1", c.width, c.width, kernels, true);
  e->proj2_ = Linear::fromStore(store, p + "proj2", c.outputWidth, c.width, kernels, true);
  if (e->chunkTokens(c.chunkFrames()) > c.maxSourcePositions)
    throw InferenceError("config.json: audio_config.max_source_positions is smaller than a chunk's outputs");
  return e;
}

int Qwen3ASRAudioEncoder::chunkTokens(int frames) const { return halved(halved(halved(frames))); }

int Qwen3ASRAudioEncoder::outputTokens(int frames) const {
  const int c = chunkFrames();
  return frames / c * chunkTokens(c) + chunkTokens(frames % c);
}

int Qwen3ASRAudioEncoder::blockTokensFor(int frames) const {
  return std::max(1, chunkTokens(std::min(frames, chunkFrames()))) * config_.chunksPerWindow();
}

std::unique_ptr<Qwen3ASRAudioEncoder::Scratch> Qwen3ASRAudioEncoder::newScratch(int threads) const {
  auto s = std::make_unique<Scratch>();
  const int ch = config_.downsampleChannels, frames = chunkFrames();
  s->map.resize(size_t(config_.melBins) * size_t(frames));
  s->mapA.resize(size_t(halved(config_.melBins)) * size_t(halved(frames)) * size_t(ch));
  s->mapB.resize(size_t(halved(halved(config_.melBins))) * size_t(halved(halved(frames))) * size_t(ch));
  s->flat.resize(size_t(chunkTokens(frames)) * size_t(ch) * size_t(downsampledBins_));
  const int window = tokensPerWindow();
  s->layers = EncoderScratch(window * kWindowsPerPass, config_.width, config_.ffnWidth, threads, window);
  s->activations = ActivationScratch(std::max(config_.width, ch * downsampledBins_), window * kWindowsPerPass);
  return s;
}

void Qwen3ASRAudioEncoder::chunk(const float* features, int frames, int paddedFrames, float* out, Scratch& s,
                                 ThreadPool& pool) const {
  const int mel = config_.melBins, ch = config_.downsampleChannels;
  if (frames <= 0) return;
  if (paddedFrames < frames || paddedFrames > chunkFrames()) throw InferenceError("encoder chunk of a wrong length");
  // The spectrogram as a one-channel map: mel bins down, frames across.
  for (int m = 0; m < mel; ++m)
    for (int t = 0; t < paddedFrames; ++t)
      s.map[size_t(m) * size_t(paddedFrames) + size_t(t)] = t < frames ? features[size_t(t) * size_t(mel) + size_t(m)] : 0.0f;
  int h = mel, w = paddedFrames;
  auto activate = [&](float* map, int size) {
    const int parts = std::max(1, std::min(pool.size() * 4, size / 4096));
    pool.parallelFor(parts, [&](int i) {
      const int b = int(int64_t(size) * i / parts), e = int(int64_t(size) * (i + 1) / parts);
      applyActivation(config_.activation, *kernels_, map + b, e - b);
    });
  };
  conv1_.forward(s.map.data(), h, w, s.mapA.data(), s.conv, pool);
  h = conv1_.outputSize(h), w = conv1_.outputSize(w);
  activate(s.mapA.data(), h * w * ch);
  conv2_.forward(s.mapA.data(), h, w, s.mapB.data(), s.conv, pool);
  h = conv2_.outputSize(h), w = conv2_.outputSize(w);
  activate(s.mapB.data(), h * w * ch);
  conv3_.forward(s.mapB.data(), h, w, s.mapA.data(), s.conv, pool);
  h = conv3_.outputSize(h), w = conv3_.outputSize(w);
  activate(s.mapA.data(), h * w * ch);
  // Each time step's channels × bins, channel-major, into the output projection.
  const int tokens = chunkTokens(frames), bins = downsampledBins_;
  for (int t = 0; t < tokens; ++t)
    for (int c = 0; c < ch; ++c)
      for (int f = 0; f < bins; ++f)
        s.flat[(size_t(t) * size_t(ch) + size_t(c)) * size_t(bins) + size_t(f)] =
            s.mapA[(size_t(f) * size_t(w) + size_t(t)) * size_t(ch) + size_t(c)];
  convOut_.apply(s.flat.data(), tokens, out, s.activations, pool);
  for (int t = 0; t < tokens; ++t)
    addInPlace(out + size_t(t) * size_t(config_.width), positions_.data() + size_t(t) * size_t(config_.width),
               config_.width);
}

void Qwen3ASRAudioEncoder::layers(float* hidden, int tokens, int blockTokens, float* out, Scratch& s,
                                  ThreadPool& pool) const {
  const int width = config_.width;
  for (const AudioEncoderLayer& layer : layers_)
    layer.forward(hidden, tokens, config_.heads, blockTokens, config_.activation, kNormEps, s.layers, pool);
  float* normed = s.layers.normed.data();
  float* projected = s.layers.projected.data();
  auto perToken = [&](auto&& fn) {
    if (tokens >= 8) pool.parallelFor(tokens, fn);
    else for (int t = 0; t < tokens; ++t) fn(t);
  };
  perToken([&](int t) {
    layerNorm(hidden + size_t(t) * size_t(width), postNormWeight_.data(), postNormBias_.data(), width, kNormEps,
              normed + size_t(t) * size_t(width));
  });
  proj1_.apply(normed, tokens, projected, s.activations, pool);
  perToken([&](int t) { applyActivation(config_.activation, *kernels_, projected + size_t(t) * size_t(width), width); });
  proj2_.apply(projected, tokens, out, s.activations, pool);
}

std::vector<float> Qwen3ASRAudioEncoder::encode(std::span<const float> features, int frames, ThreadPool& pool) const {
  const int mel = config_.melBins, width = config_.width, c = chunkFrames();
  if (features.size() < size_t(frames) * size_t(mel)) throw InferenceError("encoder input shorter than its frames");
  const int total = outputTokens(frames);
  std::vector<float> out(size_t(total) * size_t(config_.outputWidth));
  if (total == 0) return out;
  auto scratch = newScratch(pool.size());
  std::vector<float> hidden(size_t(total) * size_t(width));
  const int padded = frames >= c ? c : frames;
  int row = 0;
  for (int first = 0; first < frames; first += c) {
    const int n = std::min(c, frames - first);
    chunk(features.data() + size_t(first) * size_t(mel), n, padded, hidden.data() + size_t(row) * size_t(width),
          *scratch, pool);
    row += chunkTokens(n);
  }
  const int block = blockTokensFor(frames);
  const int step = std::min(block, tokensPerWindow()) * kWindowsPerPass;
  for (int first = 0; first < total; first += step) {
    const int n = std::min(step, total - first);
    layers(hidden.data() + size_t(first) * size_t(width), n, block,
           out.data() + size_t(first) * size_t(config_.outputWidth), *scratch, pool);
  }
  return out;
}

}  // namespace parlix::inference
