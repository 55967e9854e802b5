// Loading Nemotron checkpoints and running the cache-aware encoder and the transducer.
#include "Inference/Speech/CpuNemotronModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>

#include <fmt/format.h>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/Ops.h"
#include "Inference/Speech/CpuNemotronStreamingSession.h"
#include "Inference/Speech/CpuQwen3ASRModel.h"
#include "Inference/Tokenizer/SentencePieceTokenizer.h"

namespace parlix::inference {
namespace {

constexpr float kNormEps = 1e-5f;

using Shape = std::vector<int64_t>;

// The number of input values of each quantisable matrix of the checkpoint, by its layer
// name; 0 for names the model does not have.
int inputWidthOf(std::string_view layer, const NemotronConfig& c) {
  const int d = c.encoder.width;
  if (layer == "encoder.pre_encode.out") return c.encoder.subsamplingChannels * c.encoder.subsampledBins();
  if (layer.starts_with("encoder.layers.")) return layer.ends_with("linear2") ? c.encoder.ffnWidth : d;
  if (layer == "prompt_kernel.0") return d + c.prompts;
  if (layer == "prompt_kernel.2") return c.promptHidden;
  if (layer == "decoder.prediction.embed") return c.predHidden;
  if (layer == "joint.enc") return d;
  if (layer == "joint.pred") return c.predHidden;
  if (layer == "joint.joint_net.2") return c.jointHidden;
  return 0;
}

bool isLanguageTag(const std::string& piece) {
  static const std::regex tag("^<[a-z]{2,3}-[A-Za-z]{2,4}>$");
  return std::regex_match(piece, tag);
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Sinusoids of relative distance r, as the model's positional encoding lays them out.
void relativePosition(int r, int width, float* out) {
  for (int i = 0; i < width; i += 2) {
    const double angle = double(r) * std::exp(double(i) * -(std::log(10000.0) / double(width)));
    out[i] = float(std::sin(angle));
    out[i + 1] = float(std::cos(angle));
  }
}

}  // namespace

struct CpuNemotronModel::PositionTable {
  int first = 0;  // the relative distance of row 0
  int rows = 0;
  std::vector<std::vector<float>> layers;  // rows × width each
};

std::shared_ptr<CpuNemotronModel> CpuNemotronModel::load(const std::filesystem::path& dir, ThreadPool& pool,
                                                         BufferPool& buffers) {
  std::shared_ptr<CpuNemotronModel> m(new CpuNemotronModel());
  m->config_ = NemotronConfig::load(dir);
  const NemotronConfig& c = m->config_;
  m->pool_ = &pool;
  m->buffers_ = &buffers;
  m->kernels_ = &kernelsFor(CpuFeatures::detected());
  const KernelSet& k = *m->kernels_;
  m->features_ = std::make_unique<LogMelSpectrogram>(c.features);

  m->tokenizer_ = std::make_unique<SentencePieceTokenizer>(dir / "tokenizer.model");
  const Tokenizer& tok = *m->tokenizer_;
  if (tok.vocabSize() != c.vocabSize)
    throw InferenceError(fmt::format("tokenizer.model holds {} pieces, config.json decoder.vocab_size {}",
                                     tok.vocabSize(), c.vocabSize));
  m->textToken_.resize(size_t(c.vocabSize));
  for (int32_t id = 0; id < c.vocabSize; ++id) {
    const std::string piece = tok.idToToken(id).value_or("");
    if (!c.vocabulary.empty() && c.vocabulary[size_t(id)] != piece)
      throw InferenceError(fmt::format("config.json vocabulary piece {} differs from tokenizer.model", id));
    m->textToken_[size_t(id)] = !tok.isSpecial(id) && piece != "<unk>" && piece != "<pad>" && piece != "<s>" &&
                                piece != "</s>" && !isLanguageTag(piece);
  }

  m->store_ = std::make_shared<const WeightStore>(WeightStore::open(dir));
  const WeightStore& s = *m->store_;
  checkQuantization(s, c.quantization, [&](std::string_view layer) { return inputWidthOf(layer, c); });

  const NemotronEncoderConfig& e = c.encoder;
  const int ch = e.subsamplingChannels, d = e.width;
  const bool bias = e.useBias;
  m->conv0W = loadTensor(s, "encoder.pre_encode.conv.0.weight", Shape{ch, 3, 3, 1});
  m->conv0B = loadVector(s, "encoder.pre_encode.conv.0.bias", ch);
  for (int step = 1; step < e.subsamplingSteps(); ++step) {
    const std::string depth = "encoder.pre_encode.conv." + std::to_string(3 * step - 1);
    const std::string point = "encoder.pre_encode.conv." + std::to_string(3 * step);
    SubsamplingStep st;
    st.depthW = loadTensor(s, depth + ".weight", Shape{ch, 3, 3, 1});
    st.depthB = loadVector(s, depth + ".bias", ch);
    st.pointwise.weight = denseTensor(s, point + ".weight", Shape{ch, 1, 1, ch}, ch, ch, k);
    st.pointwise.bias = loadVector(s, point + ".bias", ch);
    m->subSteps_.push_back(std::move(st));
  }
  m->subOut_ = Linear::fromStore(s, "encoder.pre_encode.out", d, ch * e.subsampledBins(), k, true);

  const int hd = e.headDim();
  for (int l = 0; l < e.layers; ++l) {
    const std::string p = "encoder.layers." + std::to_string(l) + ".";
    NemotronConformerLayer L;
    auto norm = [&](const std::string& name, std::vector<float>& w, std::vector<float>& b) {
      w = loadVector(s, p + name + ".weight", d);
      b = loadVector(s, p + name + ".bias", d);
    };
    norm("norm_feed_forward1", L.ff1NormW, L.ff1NormB);
    norm("norm_self_att", L.attNormW, L.attNormB);
    norm("norm_conv", L.convNormW, L.convNormB);
    norm("norm_feed_forward2", L.ff2NormW, L.ff2NormB);
    norm("norm_out", L.outNormW, L.outNormB);
    norm("conv.batch_norm", L.depthNormW, L.depthNormB);
    L.ff1In = Linear::fromStore(s, p + "feed_forward1.linear1", e.ffnWidth, d, k, bias);
    L.ff1Out = Linear::fromStore(s, p + "feed_forward1.linear2", d, e.ffnWidth, k, bias);
    L.ff2In = Linear::fromStore(s, p + "feed_forward2.linear1", e.ffnWidth, d, k, bias);
    L.ff2Out = Linear::fromStore(s, p + "feed_forward2.linear2", d, e.ffnWidth, k, bias);
    L.q = Linear::fromStore(s, p + "self_attn.linear_q", d, d, k, bias);
    L.k = Linear::fromStore(s, p + "self_attn.linear_k", d, d, k, bias);
    L.v = Linear::fromStore(s, p + "self_attn.linear_v", d, d, k, bias);
    L.out = Linear::fromStore(s, p + "self_attn.linear_out", d, d, k, bias);
    L.pos = Linear::fromStore(s, p + "self_attn.linear_pos", d, d, k, false);
    L.posBiasU = loadTensor(s, p + "self_attn.pos_bias_u", Shape{e.heads, hd});
    L.posBiasV = loadTensor(s, p + "self_attn.pos_bias_v", Shape{e.heads, hd});
    L.pointwise1.weight = denseTensor(s, p + "conv.pointwise_conv1.weight", Shape{2 * d, 1, d}, 2 * d, d, k);
    L.pointwise2.weight = denseTensor(s, p + "conv.pointwise_conv2.weight", Shape{d, 1, d}, d, d, k);
    L.depthwise = loadTensor(s, p + "conv.depthwise_conv.weight", Shape{d, e.convKernel, 1});
    if (bias) {
      L.pointwise1.bias = loadVector(s, p + "conv.pointwise_conv1.bias", 2 * d);
      L.pointwise2.bias = loadVector(s, p + "conv.pointwise_conv2.bias", d);
      L.depthwiseBias = loadVector(s, p + "conv.depthwise_conv.bias", d);
    }
    m->layers_.push_back(std::move(L));
  }
  m->prompt0_ = Linear::fromStore(s, "prompt_kernel.0", c.promptHidden, d + c.prompts, k, true);
  m->prompt2_ = Linear::fromStore(s, "prompt_kernel.2", d, c.promptHidden, k, true);
  m->embed_ = WeightMatrix::fromStore(s, "decoder.prediction.embed", c.vocabSize + 1, c.predHidden, k);
  for (int l = 0; l < c.predLayers; ++l) {
    const std::string p = "decoder.prediction.dec_rnn.lstm." + std::to_string(l);
    LstmLayer L;
    // The recurrent layers are never quantised.
    const int64_t gates = 4 * c.predHidden;
    L.wx = denseTensor(s, p + ".Wx", Shape{gates, c.predHidden}, int(gates), c.predHidden, k);
    L.wh = denseTensor(s, p + ".Wh", Shape{gates, c.predHidden}, int(gates), c.predHidden, k);
    L.bias = loadVector(s, p + ".bias", 4 * c.predHidden);
    m->lstm_.push_back(std::move(L));
  }
  m->jointEnc_ = Linear::fromStore(s, "joint.enc", c.jointHidden, d, k, true);
  m->jointPred_ = Linear::fromStore(s, "joint.pred", c.jointHidden, c.predHidden, k, true);
  m->jointOut_ = Linear::fromStore(s, "joint.joint_net.2", c.vocabSize + 1, c.jointHidden, k, true);
  return m;
}

NemotronEncoderState CpuNemotronModel::newEncoderState() const {
  NemotronEncoderState state;
  const NemotronEncoderConfig& e = config_.encoder;
  state.melCache.resize(size_t(kMelCache) * size_t(e.featIn));
  state.layers.resize(size_t(e.layers));
  for (auto& layer : state.layers) {
    layer.keys.resize(size_t(e.leftContext) * size_t(e.width));
    layer.values.resize(size_t(e.leftContext) * size_t(e.width));
    layer.conv.assign(size_t(e.convKernel - 1) * size_t(e.width), 0.0f);
  }
  return state;
}

NemotronScratch CpuNemotronModel::newScratch(int chunkFrames) const {
  const NemotronConfig& c = config_;
  const NemotronEncoderConfig& e = c.encoder;
  const int melWindow = kMelCache + chunkFrames * e.subsamplingFactor;
  // The last call of a stream may hold a chunk and the frames at the very end.
  const int frames = chunkFrames + 2;
  const int keys = e.leftContext + frames;
  const int ch = e.subsamplingChannels;
  const size_t d = size_t(e.width);
  const size_t firstMap = size_t(melWindow / 2 + 1) * size_t(e.featIn / 2 + 1) * size_t(ch);
  NemotronScratch s;
  s.window.resize(size_t(melWindow) * size_t(e.featIn));
  s.mapA.resize(firstMap);
  s.mapB.resize(firstMap);
  s.sub.resize(size_t(melWindow) * d);
  s.x.resize(size_t(frames) * d);
  s.normed.resize(size_t(frames) * d);
  s.q.resize(size_t(frames) * d);
  s.kv.resize(2 * size_t(keys) * d);
  s.scores.resize(size_t(e.heads) * size_t(frames) * size_t(keys));
  s.attn.resize(size_t(frames) * d);
  s.wide.resize(size_t(frames) * size_t(std::max(e.ffnWidth, 2 * e.width)));
  s.proj.resize(size_t(frames) * d);
  s.glu.resize(size_t(frames + e.convKernel) * d);
  s.conv.resize(size_t(frames) * d);
  s.prompt.resize(size_t(frames) * size_t(std::max(e.width + c.prompts, c.promptHidden)));
  s.encProj.resize(size_t(frames) * size_t(c.jointHidden));
  s.predIn.resize(size_t(c.predHidden));
  s.gates.resize(4 * size_t(c.predHidden));
  s.hidden.resize(size_t(c.predLayers) * size_t(c.predHidden));
  s.cell.resize(size_t(c.predLayers) * size_t(c.predHidden));
  s.newHidden.resize(s.hidden.size());
  s.newCell.resize(s.cell.size());
  s.predOut.resize(4 * size_t(c.predHidden));
  s.predProj.resize(size_t(c.jointHidden));
  s.joint.resize(size_t(c.jointHidden));
  s.logits.resize(size_t(c.vocabSize) + 1);
  const int widest = std::max({e.ffnWidth, e.width + c.prompts, c.promptHidden, ch * e.subsampledBins(), ch,
                               c.jointHidden, c.predHidden, 2 * e.width});
  const int rows = std::max(frames + e.leftContext, int(firstMap / size_t(ch)));
  s.activations = ActivationScratch(widest, rows);
  return s;
}

std::shared_ptr<const CpuNemotronModel::PositionTable> CpuNemotronModel::positionsFor(int chunkFrames) const {
  std::lock_guard lock(positionsMutex_);
  if (auto it = positions_.find(chunkFrames); it != positions_.end()) return it->second;
  const NemotronEncoderConfig& e = config_.encoder;
  auto table = std::make_shared<PositionTable>();
  // Queries of a chunk of up to chunk + 2 frames against up to left + that many keys.
  const int most = chunkFrames + 2;
  table->first = -(most - 1);
  table->rows = e.leftContext + 2 * most - 1;
  std::vector<float> sinusoids(size_t(table->rows) * size_t(e.width));
  for (int i = 0; i < table->rows; ++i)
    relativePosition(table->first + i, e.width, sinusoids.data() + size_t(i) * size_t(e.width));
  ActivationScratch scratch(e.width, table->rows);
  for (const auto& layer : layers_) {
    std::vector<float> projected(sinusoids.size());
    layer.pos.apply(sinusoids.data(), table->rows, projected.data(), scratch, *pool_);
    table->layers.push_back(std::move(projected));
  }
  positions_[chunkFrames] = table;
  return table;
}

int CpuNemotronModel::subsample(const float* mel, int frames, NemotronScratch& s) const {
  const NemotronEncoderConfig& e = config_.encoder;
  const int ch = e.subsamplingChannels;
  ThreadPool& pool = *pool_;
  // Causal 3×3 stride-2 steps: output t reads inputs 2t − 2 … 2t in time and in frequency
  // (zeros before the start and one past the end).
  auto halve = [](int n) { return n / 2 + 1; };
  int t = halve(frames), f = halve(e.featIn);
  float* map = s.mapA.data();
  pool.parallelFor(t, [&](int ot) {
    for (int of = 0; of < f; ++of) {
      float* o = map + (size_t(ot) * size_t(f) + size_t(of)) * size_t(ch);
      std::copy(conv0B.begin(), conv0B.end(), o);
      for (int kt = 0; kt < 3; ++kt) {
        const int it = 2 * ot + kt - 2;
        if (it < 0 || it >= frames) continue;
        for (int kf = 0; kf < 3; ++kf) {
          const int in = 2 * of + kf - 2;
          if (in < 0 || in >= e.featIn) continue;
          const float x = mel[size_t(it) * size_t(e.featIn) + size_t(in)];
          for (int c = 0; c < ch; ++c) o[c] += conv0W[size_t(c) * 9 + size_t(kt * 3 + kf)] * x;
        }
      }
      for (int c = 0; c < ch; ++c) o[c] = std::max(o[c], 0.0f);
    }
  });
  for (const SubsamplingStep& step : subSteps_) {
    const int nt = halve(t), nf = halve(f);
    float* next = map == s.mapA.data() ? s.mapB.data() : s.mapA.data();
    // Depthwise into `next`, then the 1×1 convolution back into `map`.
    pool.parallelFor(nt, [&](int ot) {
      for (int of = 0; of < nf; ++of) {
        float* o = next + (size_t(ot) * size_t(nf) + size_t(of)) * size_t(ch);
        std::copy(step.depthB.begin(), step.depthB.end(), o);
        for (int kt = 0; kt < 3; ++kt) {
          const int it = 2 * ot + kt - 2;
          if (it < 0 || it >= t) continue;
          for (int kf = 0; kf < 3; ++kf) {
            const int in = 2 * of + kf - 2;
            if (in < 0 || in >= f) continue;
            const float* x = map + (size_t(it) * size_t(f) + size_t(in)) * size_t(ch);
            for (int c = 0; c < ch; ++c) o[c] += step.depthW[size_t(c) * 9 + size_t(kt * 3 + kf)] * x[c];
          }
        }
      }
    });
    step.pointwise.apply(next, nt * nf, map, s.activations, pool);
    const size_t n = size_t(nt) * size_t(nf) * size_t(ch);
    for (size_t i = 0; i < n; ++i) map[i] = std::max(map[i], 0.0f);
    t = nt;
    f = nf;
  }
  // Each frame's channels × bins, channel-major, into the output projection.
  float* flat = map == s.mapA.data() ? s.mapB.data() : s.mapA.data();
  for (int ot = 0; ot < t; ++ot)
    for (int c = 0; c < ch; ++c)
      for (int of = 0; of < f; ++of)
        flat[(size_t(ot) * size_t(ch) + size_t(c)) * size_t(f) + size_t(of)] =
            map[(size_t(ot) * size_t(f) + size_t(of)) * size_t(ch) + size_t(c)];
  subOut_.apply(flat, t, s.sub.data(), s.activations, pool);
  if (e.xscaling) {
    const float scale = std::sqrt(float(e.width));
    for (size_t i = 0; i < size_t(t) * size_t(e.width); ++i) s.sub[i] *= scale;
  }
  return t;
}

void CpuNemotronModel::encodeChunk(float* x, int n, int chunkFrames, NemotronEncoderState& state,
                                   NemotronScratch& s) const {
  const NemotronEncoderConfig& e = config_.encoder;
  const int d = e.width, heads = e.heads, hd = e.headDim(), K = e.convKernel;
  const int cached = state.cachedFrames, keys = cached + n;
  const float scale = 1.0f / std::sqrt(float(hd));
  const auto positions = positionsFor(chunkFrames);
  ThreadPool& pool = *pool_;
  ActivationScratch& acts = s.activations;
  const size_t nd = size_t(n) * size_t(d);

  auto normRows = [&](const float* in, const std::vector<float>& w, const std::vector<float>& b, float* out) {
    for (int t = 0; t < n; ++t)
      layerNorm(in + size_t(t) * size_t(d), w.data(), b.data(), d, kNormEps, out + size_t(t) * size_t(d));
  };
  auto halfFeedForward = [&](const Linear& in, const Linear& out, const std::vector<float>& w,
                             const std::vector<float>& b) {
    normRows(x, w, b, s.normed.data());
    in.apply(s.normed.data(), n, s.wide.data(), acts, pool);
    silu(s.wide.data(), n * e.ffnWidth);
    out.apply(s.wide.data(), n, s.proj.data(), acts, pool);
    for (size_t i = 0; i < nd; ++i) x[i] += 0.5f * s.proj[i];
  };

  for (size_t li = 0; li < layers_.size(); ++li) {
    const NemotronConformerLayer& L = layers_[li];
    NemotronEncoderState::Layer& cache = state.layers[li];
    const std::vector<float>& posRows = positions->layers[li];
    halfFeedForward(L.ff1In, L.ff1Out, L.ff1NormW, L.ff1NormB);

    // Self-attention of the chunk over the cached frames' keys and values and its own.
    normRows(x, L.attNormW, L.attNormB, s.normed.data());
    float* keysAll = s.kv.data();
    float* valuesAll = s.kv.data() + size_t(keys) * size_t(d);
    std::copy_n(cache.keys.data(), size_t(cached) * size_t(d), keysAll);
    std::copy_n(cache.values.data(), size_t(cached) * size_t(d), valuesAll);
    L.q.apply(s.normed.data(), n, s.q.data(), acts, pool);
    L.k.apply(s.normed.data(), n, keysAll + size_t(cached) * size_t(d), acts, pool);
    L.v.apply(s.normed.data(), n, valuesAll + size_t(cached) * size_t(d), acts, pool);
    pool.parallelFor(heads * n, [&](int task) {
      const int h = task / n, i = task % n;
      const float* q = s.q.data() + size_t(i) * size_t(d) + size_t(h) * size_t(hd);
      const float* u = L.posBiasU.data() + size_t(h) * size_t(hd);
      const float* v = L.posBiasV.data() + size_t(h) * size_t(hd);
      float* scores = s.scores.data() + size_t(task) * size_t(keys);
      for (int j = 0; j < keys; ++j) {
        const float* kj = keysAll + size_t(j) * size_t(d) + size_t(h) * size_t(hd);
        // Query frame i sits at key index cached + i; its distance to key j is that − j.
        const int r = cached + i - j;
        const float* pj = posRows.data() + size_t(r - positions->first) * size_t(d) + size_t(h) * size_t(hd);
        float content = 0, position = 0;
        for (int c = 0; c < hd; ++c) {
          content += (q[c] + u[c]) * kj[c];
          position += (q[c] + v[c]) * pj[c];
        }
        scores[j] = (content + position) * scale;
      }
      softmax(scores, keys);
      float* o = s.attn.data() + size_t(i) * size_t(d) + size_t(h) * size_t(hd);
      std::fill(o, o + hd, 0.0f);
      for (int j = 0; j < keys; ++j) {
        const float* vj = valuesAll + size_t(j) * size_t(d) + size_t(h) * size_t(hd);
        for (int c = 0; c < hd; ++c) o[c] += scores[j] * vj[c];
      }
    });
    L.out.apply(s.attn.data(), n, s.proj.data(), acts, pool);
    for (size_t i = 0; i < nd; ++i) x[i] += s.proj[i];
    // The cache keeps the newest leftContext keys and values.
    const int keep = std::min(keys, e.leftContext);
    std::copy_n(keysAll + size_t(keys - keep) * size_t(d), size_t(keep) * size_t(d), cache.keys.data());
    std::copy_n(valuesAll + size_t(keys - keep) * size_t(d), size_t(keep) * size_t(d), cache.values.data());

    // Convolution module: 1×1 to twice the width, GLU, causal depthwise over the cached
    // inputs and the chunk's, LayerNorm, SiLU, 1×1.
    normRows(x, L.convNormW, L.convNormB, s.normed.data());
    L.pointwise1.apply(s.normed.data(), n, s.wide.data(), acts, pool);
    float* glu = s.glu.data();
    std::copy_n(cache.conv.data(), size_t(K - 1) * size_t(d), glu);
    for (int t = 0; t < n; ++t) {
      const float* in = s.wide.data() + size_t(t) * 2 * size_t(d);
      float* o = glu + size_t(K - 1 + t) * size_t(d);
      for (int c = 0; c < d; ++c) o[c] = in[c] * sigmoid(in[d + c]);
    }
    pool.parallelFor(n, [&](int t) {
      float* o = s.conv.data() + size_t(t) * size_t(d);
      for (int c = 0; c < d; ++c) {
        float sum = L.depthwiseBias.empty() ? 0.0f : L.depthwiseBias[size_t(c)];
        const float* w = L.depthwise.data() + size_t(c) * size_t(K);
        for (int tap = 0; tap < K; ++tap) sum += w[tap] * glu[size_t(t + tap) * size_t(d) + size_t(c)];
        o[c] = sum;
      }
      layerNorm(o, L.depthNormW.data(), L.depthNormB.data(), d, kNormEps, o);
      silu(o, d);
    });
    std::copy_n(glu + size_t(n) * size_t(d), size_t(K - 1) * size_t(d), cache.conv.data());
    L.pointwise2.apply(s.conv.data(), n, s.proj.data(), acts, pool);
    for (size_t i = 0; i < nd; ++i) x[i] += s.proj[i];

    halfFeedForward(L.ff2In, L.ff2Out, L.ff2NormW, L.ff2NormB);
    normRows(x, L.outNormW, L.outNormB, x);
  }
  state.cachedFrames = std::min(keys, e.leftContext);
}

int CpuNemotronModel::encode(const float* mel, int frames, bool final, int chunkFrames, int prompt,
                             NemotronEncoderState& state, NemotronScratch& s, std::vector<float>& out) const {
  const NemotronConfig& c = config_;
  const NemotronEncoderConfig& e = c.encoder;
  const int bins = e.featIn, factor = e.subsamplingFactor, d = e.width;
  const int chunkMel = chunkFrames * factor;
  int used = 0;
  while (frames > used) {
    const int left = frames - used;
    if (left < chunkMel && !final) break;
    const int take = std::min(chunkMel, left);
    const bool last = final && take == left;
    // The window: the cached frames before the chunk, then the chunk.
    const int cachedMel = state.melCached;
    std::copy_n(state.melCache.data(), size_t(cachedMel) * size_t(bins), s.window.data());
    std::copy_n(mel + size_t(used) * size_t(bins), size_t(take) * size_t(bins),
                s.window.data() + size_t(cachedMel) * size_t(bins));
    const int windowFrames = cachedMel + take;
    const int produced = subsample(s.window.data(), windowFrames, s);
    const int64_t end = state.melConsumed + take;
    const int64_t base = (state.melConsumed - cachedMel) / factor;
    const int lo = int(state.emitted - base);
    const int hi = last ? produced : int(end / factor - base);
    state.melConsumed = end;
    const int keep = std::min(windowFrames, kMelCache);
    std::copy_n(s.window.data() + size_t(windowFrames - keep) * size_t(bins), size_t(keep) * size_t(bins),
                state.melCache.data());
    state.melCached = keep;
    used += take;
    if (hi <= lo) continue;
    const int n = hi - lo;
    state.emitted = base + hi;
    float* x = s.x.data();
    std::copy_n(s.sub.data() + size_t(lo) * size_t(d), size_t(n) * size_t(d), x);
    // The frames at the very end can make more than one chunk: attention never reaches
    // into a later chunk.
    for (int first = 0; first < n; first += chunkFrames)
      encodeChunk(x + size_t(first) * size_t(d), std::min(chunkFrames, n - first), chunkFrames, state, s);
    // The language prompt: the frame with a one-hot of the prompt index, through the
    // prompt MLP.
    const int promptIn = d + c.prompts;
    for (int t = 0; t < n; ++t) {
      float* row = s.prompt.data() + size_t(t) * size_t(promptIn);
      std::copy_n(x + size_t(t) * size_t(d), size_t(d), row);
      std::fill(row + d, row + promptIn, 0.0f);
      row[d + prompt] = 1.0f;
    }
    prompt0_.apply(s.prompt.data(), n, s.wide.data(), s.activations, *pool_);
    for (size_t i = 0; i < size_t(n) * size_t(c.promptHidden); ++i) s.wide[i] = std::max(s.wide[i], 0.0f);
    const size_t at = out.size();
    out.resize(at + size_t(n) * size_t(d));
    prompt2_.apply(s.wide.data(), n, out.data() + at, s.activations, *pool_);
  }
  return used;
}

void CpuNemotronModel::predict(int32_t token, const float* hidden, const float* cell, float* newHidden,
                               float* newCell, NemotronScratch& s) const {
  const NemotronConfig& c = config_;
  const int H = c.predHidden;
  float* input = s.predIn.data();
  if (token == c.blankId()) std::fill(input, input + H, 0.0f);
  else embed_.row(token, input);
  for (size_t l = 0; l < lstm_.size(); ++l) {
    const LstmLayer& L = lstm_[l];
    const float* h = hidden + l * size_t(H);
    const float* cl = cell + l * size_t(H);
    float* gates = s.gates.data();
    L.wx.multiply(input, 1, gates, s.activations, *pool_);
    L.wh.multiply(h, 1, s.predOut.data(), s.activations, *pool_);
    float* nh = newHidden + l * size_t(H);
    float* nc = newCell + l * size_t(H);
    for (int i = 0; i < H; ++i) {
      auto gate = [&](int g) { return gates[size_t(g * H + i)] + s.predOut[size_t(g * H + i)] + L.bias[size_t(g * H + i)]; };
      const float in = sigmoid(gate(0)), forget = sigmoid(gate(1)), candidate = std::tanh(gate(2)),
                  outGate = sigmoid(gate(3));
      nc[i] = forget * cl[i] + in * candidate;
      nh[i] = outGate * std::tanh(nc[i]);
    }
    input = nh;
  }
  jointPred_.apply(input, 1, s.predProj.data(), s.activations, *pool_);
}

void CpuNemotronModel::projectEncoder(const float* frames, int n, NemotronScratch& s) const {
  jointEnc_.apply(frames, n, s.encProj.data(), s.activations, *pool_);
}

const float* CpuNemotronModel::joint(const float* encProj, const float* predProj, NemotronScratch& s) const {
  const int J = config_.jointHidden;
  for (int i = 0; i < J; ++i) {
    const float z = encProj[i] + predProj[i];
    switch (config_.jointActivation) {
      case NemotronConfig::JointActivation::relu: s.joint[size_t(i)] = std::max(z, 0.0f); break;
      case NemotronConfig::JointActivation::sigmoid: s.joint[size_t(i)] = sigmoid(z); break;
      case NemotronConfig::JointActivation::tanh: s.joint[size_t(i)] = std::tanh(z); break;
    }
  }
  jointOut_.apply(s.joint.data(), 1, s.logits.data(), s.activations, *pool_);
  return s.logits.data();
}

std::shared_ptr<NemotronStreamingSession> CpuNemotronModel::startStreaming(const NemotronDecodeParameters& parameters,
                                                                           int64_t retentionCapSamples) {
  return CpuNemotronStreamingSession::start(shared_from_this(), parameters, retentionCapSamples);
}

std::string CpuNemotronModel::decodeFullPass(std::span<const float> samples, const NemotronDecodeParameters& parameters,
                                             const std::atomic<bool>* cancel) {
  NemotronStream stream(shared_from_this(), parameters);
  // Fed in pieces of the chunk duration, so a cancel is seen between them.
  const size_t piece = size_t(std::clamp(parameters.chunkDurationSeconds, 1.0, 3600.0) * config_.features.sampleRate);
  for (size_t at = 0; at < samples.size(); at += piece) {
    if (cancel && cancel->load()) return stream.text();
    stream.push(samples.subspan(at, std::min(piece, samples.size() - at)));
  }
  if (cancel && cancel->load()) return stream.text();
  stream.finish();
  return stream.text();
}

}  // namespace parlix::inference
