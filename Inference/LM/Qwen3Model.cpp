// Loading a Qwen3 checkpoint and running its decoder layers.
#include "Inference/LM/Qwen3Model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Inference/Core/Attention.h"
#include "Inference/Core/InferenceError.h"
#include "Inference/Core/Linear.h"
#include "Inference/Core/Ops.h"

namespace parlix::inference {
namespace {

// The tensors of one layer of a Qwen3 checkpoint and the shape the config gives each.
// This table is the weight layout: loading checks every tensor against it.
struct LayerMatrix {
  const char* name;
  WeightMatrix Qwen3Layer::*field;
  int rows, cols;
};
struct LayerVector {
  const char* name;
  std::vector<float> Qwen3Layer::*field;
  int size;
  bool onlyWithAttentionBias;
};

std::vector<LayerMatrix> layerMatrices(const Qwen3Config& c) {
  const int qDim = c.heads * c.headDim, kvDim = c.kvHeads * c.headDim;
  return {
      {"self_attn.q_proj", &Qwen3Layer::q, qDim, c.hiddenSize},
      {"self_attn.k_proj", &Qwen3Layer::k, kvDim, c.hiddenSize},
      {"self_attn.v_proj", &Qwen3Layer::v, kvDim, c.hiddenSize},
      {"self_attn.o_proj", &Qwen3Layer::o, c.hiddenSize, qDim},
      {"mlp.gate_proj", &Qwen3Layer::gate, c.intermediateSize, c.hiddenSize},
      {"mlp.up_proj", &Qwen3Layer::up, c.intermediateSize, c.hiddenSize},
      {"mlp.down_proj", &Qwen3Layer::down, c.hiddenSize, c.intermediateSize},
  };
}

std::vector<LayerVector> layerVectors(const Qwen3Config& c) {
  const int qDim = c.heads * c.headDim, kvDim = c.kvHeads * c.headDim;
  return {
      {"input_layernorm.weight", &Qwen3Layer::inputNorm, c.hiddenSize, false},
      {"post_attention_layernorm.weight", &Qwen3Layer::postAttentionNorm, c.hiddenSize, false},
      {"self_attn.q_norm.weight", &Qwen3Layer::qNorm, c.headDim, false},
      {"self_attn.k_norm.weight", &Qwen3Layer::kNorm, c.headDim, false},
      {"self_attn.q_proj.bias", &Qwen3Layer::qBias, qDim, true},
      {"self_attn.k_proj.bias", &Qwen3Layer::kBias, kvDim, true},
      {"self_attn.v_proj.bias", &Qwen3Layer::vBias, kvDim, true},
  };
}

}  // namespace

const float* DecodeSlot::input(int64_t phase, const float* source, const float* weight, int n, float eps) {
  if (stamp != phase) {
    stamp = phase;
    hasNatural = hasPaired = false;
    if (weight) rmsNorm(source, weight, n, eps, values.data());
  }
  return weight ? values.data() : source;
}

Q8Activations DecodeSlot::quantized(const WeightMatrix& w, const float* in) {
  const bool pairs = w.readsNibblePairs();
  bool& has = pairs ? hasPaired : hasNatural;
  ActivationScratch& scratch = pairs ? paired : natural;
  if (!has) {
    w.quantizeInput(in, scratch);
    has = true;
  }
  return w.inputView(scratch);
}

Workspace Workspace::forModel(const Qwen3Config& c, int maxBatch, bool allLogits, int threads, int logitRows) {
  Workspace ws;
  const size_t b = size_t(maxBatch);
  const size_t qDim = size_t(c.heads) * size_t(c.headDim), kvDim = size_t(c.kvHeads) * size_t(c.headDim);
  ws.maxBatch = maxBatch;
  ws.allLogits = allLogits;
  ws.logitRows = allLogits ? maxBatch : std::clamp(logitRows, 1, maxBatch);
  ws.x.resize(b * size_t(c.hiddenSize));
  ws.normed.resize(b * size_t(c.hiddenSize));
  ws.q.resize(b * qDim);
  ws.k.resize(b * kvDim);
  ws.v.resize(b * kvDim);
  ws.attn.resize(b * qDim);
  ws.proj.resize(b * size_t(c.hiddenSize));
  ws.gate.resize(b * size_t(c.intermediateSize));
  ws.up.resize(b * size_t(c.intermediateSize));
  ws.act.resize(b * size_t(c.intermediateSize));
  ws.cos.resize(b * size_t(c.headDim / 2));
  ws.sin.resize(b * size_t(c.headDim / 2));
  ws.logits.resize(size_t(ws.logitRows) * size_t(c.vocabSize));
  ws.attentionSplit.resize(attentionSplitScratch(c.heads, c.headDim));
  ws.attentionPartsDone = std::make_unique<Workspace::Counter[]>(size_t(c.kvHeads));
  ws.downInputRuns = std::make_unique<Workspace::Counter[]>(size_t((c.intermediateSize + 63) / 64));
  ws.activations = ActivationScratch(std::max({c.hiddenSize, c.heads * c.headDim, c.intermediateSize}), maxBatch);
  ws.slots.resize(size_t(std::max(threads, 1)));
  const int slotCols = std::max(c.hiddenSize, c.heads * c.headDim);
  for (DecodeSlot& slot : ws.slots) {
    slot.values.resize(size_t(c.hiddenSize));
    slot.natural = ActivationScratch(slotCols, 1);
    slot.paired = ActivationScratch(slotCols, 1);
    slot.query.resize(size_t(c.heads / c.kvHeads) * size_t(c.headDim));
  }
  return ws;
}

std::unique_ptr<Qwen3Model> Qwen3Model::load(const std::filesystem::path& directory, ThreadPool& pool,
                                             BufferPool& buffers, const CpuFeatures& cpu) {
  const Qwen3Config config = Qwen3Config::load(directory);
  return fromWeights(config, std::make_shared<const WeightStore>(WeightStore::open(directory)), pool, buffers, cpu);
}

std::unique_ptr<Qwen3Model> Qwen3Model::fromWeights(const Qwen3Config& config, std::shared_ptr<const WeightStore> store,
                                                    ThreadPool& pool, BufferPool& buffers, const CpuFeatures& cpu) {
  std::unique_ptr<Qwen3Model> m(new Qwen3Model());
  m->config_ = config;
  m->store_ = std::move(store);
  m->kernels_ = &kernelsFor(cpu);
  m->pool_ = &pool;
  m->buffers_ = &buffers;
  const Qwen3Config& c = m->config_;
  m->rope_ = Rope(c.headDim, c.ropeTheta, c.ropeScaling, c.maxPositionEmbeddings);
  m->embed_ = WeightMatrix::fromStore(*m->store_, "model.embed_tokens", c.vocabSize, c.hiddenSize, *m->kernels_);
  if (c.tieWordEmbeddings) {
    m->lmHead_ = m->embed_;
  } else {
    m->lmHead_ = WeightMatrix::fromStore(*m->store_, "lm_head", c.vocabSize, c.hiddenSize, *m->kernels_);
  }
  m->finalNorm_ = loadVector(*m->store_, "model.norm.weight", c.hiddenSize);
  const auto matrices = layerMatrices(c);
  const auto vectors = layerVectors(c);
  m->layers_.resize(size_t(c.layers));
  for (int l = 0; l < c.layers; ++l) {
    const std::string prefix = "model.layers." + std::to_string(l) + ".";
    Qwen3Layer& layer = m->layers_[size_t(l)];
    for (const auto& entry : matrices)
      layer.*entry.field = WeightMatrix::fromStore(*m->store_, prefix + entry.name, entry.rows, entry.cols, *m->kernels_);
    for (const auto& entry : vectors)
      if (!entry.onlyWithAttentionBias || c.attentionBias)
        layer.*entry.field = loadVector(*m->store_, prefix + entry.name, entry.size);
  }
  return m;
}

size_t Qwen3Model::weightBytesPerToken() const {
  size_t bytes = lmHead_.weightBytes();
  for (const auto& layer : layers_)
    for (const WeightMatrix* w : {&layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down})
      bytes += w->weightBytes();
  return bytes;
}

KvCache Qwen3Model::newCache() const {
  KvCache cache;
  cache.layers.reserve(size_t(config_.layers));
  for (int l = 0; l < config_.layers; ++l) cache.layers.emplace_back(config_.kvHeads, config_.headDim, *buffers_);
  return cache;
}

const float* Qwen3Model::forward(std::span<const int32_t> tokens, KvCache& cache, Workspace& ws, Logits logits,
                                 const std::atomic<bool>* cancel) const {
  if (logits == Logits::all && (!ws.allLogits || int(tokens.size()) > ws.maxBatch))
    throw InferenceError("all-position logits need a workspace made for them and at most maxBatch tokens");
  const int rows = logits == Logits::none ? 0 : logits == Logits::last ? 1 : int(tokens.size());
  return forward(tokens, EmbeddingSplice{}, rows, cache, ws, cancel);
}

const float* Qwen3Model::forward(std::span<const int32_t> tokens, const EmbeddingSplice& splice, int logitRows,
                                 KvCache& cache, Workspace& ws, const std::atomic<bool>* cancel) const {
  if (tokens.empty()) throw InferenceError("forward pass without tokens");
  for (int32_t t : tokens)
    if (t < 0 || t >= config_.vocabSize) throw InferenceError("token id " + std::to_string(t) + " is outside the vocabulary");
  const int total = int(tokens.size());
  if (splice.count > 0 && (splice.rows == nullptr || splice.first < 0 || splice.first + splice.count > total))
    throw InferenceError("embedding rows outside the tokens of the forward pass");
  if (logitRows < 0 || logitRows > std::min(total, ws.logitRows))
    throw InferenceError("the workspace cannot hold the logits of " + std::to_string(logitRows) + " tokens");
  const int restoreOffset = cache.offset();
  // The last batch is the full one, so the trailing tokens whose logits are asked for
  // are all in it.
  const int batches = (total + ws.maxBatch - 1) / ws.maxBatch;
  int done = 0, count = total - (batches - 1) * ws.maxBatch;
  for (int b = 0; b < batches; ++b) {
    EmbeddingSplice part = splice;
    part.first -= done;
    if (part.count > 0) {
      const int begin = std::max(part.first, 0), end = std::min(part.first + part.count, count);
      part.rows += size_t(begin - part.first) * size_t(config_.hiddenSize);
      part.count = std::max(0, end - begin);
      part.first = begin;
    }
    runBatch(tokens.data() + done, count, part, cache, ws, restoreOffset, cancel);
    done += count;
    count = ws.maxBatch;
  }
  if (logitRows == 0) return nullptr;
  logitsOf(batches > 1 ? ws.maxBatch : total, logitRows, ws);
  return ws.logits.data();
}

void Qwen3Model::logitsOf(int batch, int count, Workspace& ws) const {
  const int h = config_.hiddenSize;
  const int first = batch - count;
  for (int t = 0; t < count; ++t)
    rmsNorm(ws.x.data() + size_t(first + t) * size_t(h), finalNorm_.data(), h, config_.rmsNormEps,
            ws.normed.data() + size_t(t) * size_t(h));
  lmHead_.multiply(ws.normed.data(), count, ws.logits.data(), ws.activations, *pool_);
}

void Qwen3Model::runBatch(const int32_t* tokens, int count, const EmbeddingSplice& splice, KvCache& cache,
                          Workspace& ws, int restoreOffset, const std::atomic<bool>* cancel) const {
  const Qwen3Config& c = config_;
  const int h = c.hiddenSize, hd = c.headDim, half = c.headDim / 2;
  const int qDim = c.heads * hd, kvDim = c.kvHeads * hd, inter = c.intermediateSize;
  const int start = cache.offset();
  const float scale = 1.0f / std::sqrt(float(hd));
  ThreadPool& pool = *pool_;
  // Per-token work is spread over the pool only when there is enough of it.
  auto perToken = [&](auto&& fn) {
    if (count >= 8) pool.parallelFor(count, fn);
    else for (int t = 0; t < count; ++t) fn(t);
  };

  perToken([&](int t) {
    float* x = ws.x.data() + size_t(t) * size_t(h);
    if (t >= splice.first && t < splice.first + splice.count)
      std::copy_n(splice.rows + size_t(t - splice.first) * size_t(h), size_t(h), x);
    else
      embed_.row(tokens[t], x);
    rope_.angles(start + t, ws.cos.data() + size_t(t) * size_t(half), ws.sin.data() + size_t(t) * size_t(half));
  });
  // A single token whose workspace has a slot for every thread: one job per layer.
  const bool decodeStep = count == 1 && ws.slots.size() >= size_t(pool.size());

  for (size_t l = 0; l < layers_.size(); ++l) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      for (auto& layerCache : cache.layers) layerCache.trim(layerCache.offset() - restoreOffset);
      throw InferenceCancelled();
    }
    const Qwen3Layer& layer = layers_[l];
    KvCacheLayer& layerCache = cache.layers[l];
    if (decodeStep) {
      decodeLayer(layer, layerCache, ws, start);
      continue;
    }

    perToken([&](int t) {
      rmsNorm(ws.x.data() + size_t(t) * size_t(h), layer.inputNorm.data(), h, c.rmsNormEps,
              ws.normed.data() + size_t(t) * size_t(h));
    });
    const WeightMatrix::Product qkv[] = {{&layer.q, ws.q.data()}, {&layer.k, ws.k.data()}, {&layer.v, ws.v.data()}};
    WeightMatrix::multiplyAll(qkv, ws.normed.data(), count, ws.activations, pool);
    perToken([&](int t) {
      float* q = ws.q.data() + size_t(t) * size_t(qDim);
      float* k = ws.k.data() + size_t(t) * size_t(kvDim);
      float* v = ws.v.data() + size_t(t) * size_t(kvDim);
      if (!layer.qBias.empty()) {
        addInPlace(q, layer.qBias.data(), qDim);
        addInPlace(k, layer.kBias.data(), kvDim);
        addInPlace(v, layer.vBias.data(), kvDim);
      }
      const float* cosT = ws.cos.data() + size_t(t) * size_t(half);
      const float* sinT = ws.sin.data() + size_t(t) * size_t(half);
      for (int head = 0; head < c.heads; ++head) {
        float* qh = q + size_t(head) * size_t(hd);
        rmsNorm(qh, layer.qNorm.data(), hd, c.rmsNormEps, qh);
        applyRope(qh, cosT, sinT, hd);
      }
      for (int head = 0; head < c.kvHeads; ++head) {
        float* kh = k + size_t(head) * size_t(hd);
        rmsNorm(kh, layer.kNorm.data(), hd, c.rmsNormEps, kh);
        applyRope(kh, cosT, sinT, hd);
      }
    });
    layerCache.append(ws.k.data(), ws.v.data(), count, kernels_->toF16);
    attention(ws.q.data(), count, start, c.heads, layerCache, scale, true, ws.attn.data(), *kernels_, pool,
              ws.attentionSplit);
    layer.o.multiply(ws.attn.data(), count, ws.proj.data(), ws.activations, pool);
    perToken([&](int t) {
      float* x = ws.x.data() + size_t(t) * size_t(h);
      addInPlace(x, ws.proj.data() + size_t(t) * size_t(h), h);
      rmsNorm(x, layer.postAttentionNorm.data(), h, c.rmsNormEps, ws.normed.data() + size_t(t) * size_t(h));
    });
    const WeightMatrix::Product gateUp[] = {{&layer.gate, ws.gate.data()}, {&layer.up, ws.up.data()}};
    WeightMatrix::multiplyAll(gateUp, ws.normed.data(), count, ws.activations, pool);
    perToken([&](int t) {
      const size_t at = size_t(t) * size_t(inter);
      kernels_->siluMul(ws.gate.data() + at, ws.up.data() + at, ws.act.data() + at, inter);
    });
    layer.down.multiply(ws.act.data(), count, ws.proj.data(), ws.activations, pool);
    perToken([&](int t) {
      addInPlace(ws.x.data() + size_t(t) * size_t(h), ws.proj.data() + size_t(t) * size_t(h), h);
    });
  }
}

void Qwen3Model::decodeLayer(const Qwen3Layer& layer, KvCacheLayer& cache, Workspace& ws, int position) const {
  const Qwen3Config& c = config_;
  const KernelSet& kernels = *kernels_;
  ThreadPool& pool = *pool_;
  const int threads = pool.size();
  const int h = c.hiddenSize, hd = c.headDim;
  const int qDim = c.heads * hd, kvDim = c.kvHeads * hd, inter = c.intermediateSize;
  const int group = c.heads / c.kvHeads;
  const int limit = position + 1;
  const int parts = attentionParts(limit, c.kvHeads, threads);
  const size_t stateStride = attentionStateFloats(hd);
  const float scale = 1.0f / std::sqrt(float(hd));
  const int qkvRows = qDim + 2 * kvDim;
  const int qkvTasks = WeightMatrix::decodeTasks(qkvRows, threads);
  const int oTasks = WeightMatrix::decodeTasks(h, threads);
  const int mlpTasks = WeightMatrix::decodeTasks(inter, threads);
  const int downTasks = WeightMatrix::decodeTasks(h, threads);
  // The quantised inputs of the output and down projections are made once, in shared
  // scratch, by the tasks that produce their values (the two are never live at once).
  const bool sharedOInput = layer.o.isQuantized() && group * hd % 64 == 0;
  const Q8Activations oActs = sharedOInput ? layer.o.inputView(ws.activations) : Q8Activations{};
  const Q8Activations downActs = layer.down.isQuantized() ? layer.down.inputView(ws.activations) : Q8Activations{};
  cache.reserve(1);
  const int64_t stamp = ws.decodePhase;
  ws.decodePhase += ThreadPool::kMaxPhases;
  for (int kvh = 0; kvh < c.kvHeads; ++kvh) ws.attentionPartsDone[size_t(kvh)].value.store(0, std::memory_order_relaxed);
  enum Phase { qkv, attend, outProj, gateUp, down };
  const int counts[] = {qkvTasks, c.kvHeads * parts, oTasks, mlpTasks, downTasks};

  // x[r] += proj[r] over a run: the residual, added by the task that computed those rows.
  auto addResidual = [&](int begin, int end) {
    for (int r = begin; r < end; ++r) ws.x[size_t(r)] += ws.proj[size_t(r)];
  };
  pool.runPhases(counts, [&](int phase, int task, int slotIndex) {
    DecodeSlot& slot = ws.slots[size_t(slotIndex)];
    int begin = 0, end = 0;
    switch (phase) {
      case qkv: {
        // The normalised input, then this task's run of the stacked q, k and v rows.
        const float* in = slot.input(stamp + phase, ws.x.data(), layer.inputNorm.data(), h, c.rmsNormEps);
        WeightMatrix::decodeRun(qkvRows, qkvTasks, 16, task, begin, end);
        const WeightMatrix* matrices[] = {&layer.q, &layer.k, &layer.v};
        float* outputs[] = {ws.q.data(), ws.k.data(), ws.v.data()};
        int offset = 0;
        for (int i = 0; i < 3; ++i) {
          const WeightMatrix& w = *matrices[i];
          const int b = std::max(begin - offset, 0), e = std::min(end - offset, w.rows());
          if (b < e) w.multiplyRows(in, w.isQuantized() ? slot.quantized(w, in) : Q8Activations{}, outputs[i], b, e);
          offset += w.rows();
        }
        break;
      }
      case attend: {
        // One run of positions of one kv head for its query heads. The task whose run ends
        // at the new position first stores that position's key and value.
        const int kvh = task / parts, part = task % parts;
        partRange(limit, parts, part, begin, end);
        if (end == limit) {
          float* k = ws.k.data() + size_t(kvh) * size_t(hd);
          float* v = ws.v.data() + size_t(kvh) * size_t(hd);
          if (!layer.kBias.empty()) {
            addInPlace(k, layer.kBias.data() + size_t(kvh) * size_t(hd), hd);
            addInPlace(v, layer.vBias.data() + size_t(kvh) * size_t(hd), hd);
          }
          rmsNorm(k, layer.kNorm.data(), hd, c.rmsNormEps, k);
          applyRope(k, ws.cos.data(), ws.sin.data(), hd);
          cache.write(position, kvh, k, v, kernels.toF16);
        }
        // The group's query heads, normalised and rotated into this thread's copy.
        const size_t first = size_t(kvh * group) * size_t(hd);
        float* query = slot.query.data();
        std::copy_n(ws.q.data() + first, size_t(group) * size_t(hd), query);
        if (!layer.qBias.empty()) addInPlace(query, layer.qBias.data() + first, group * hd);
        for (int g = 0; g < group; ++g) {
          float* qh = query + size_t(g) * size_t(hd);
          rmsNorm(qh, layer.qNorm.data(), hd, c.rmsNormEps, qh);
          applyRope(qh, ws.cos.data(), ws.sin.data(), hd);
        }
        float* states = ws.attentionSplit.data() + size_t(kvh * group) * size_t(parts) * stateStride;
        attendPart(query, group, cache, kvh, begin, end, scale, kernels, states + size_t(part) * stateStride,
                   size_t(parts) * stateStride);
        // The last part of this kv head to finish merges its query heads; the counter's
        // release sequence makes every part's states visible to it.
        if (ws.attentionPartsDone[size_t(kvh)].value.fetch_add(1, std::memory_order_acq_rel) == uint64_t(parts - 1)) {
          for (int g = 0; g < group; ++g)
            mergeParts(states + size_t(g) * size_t(parts) * stateStride, parts, hd,
                       ws.attn.data() + size_t(kvh * group + g) * size_t(hd));
          if (sharedOInput) layer.o.quantizeInputRange(ws.attn.data(), oActs, int(first), int(first) + group * hd);
        }
        break;
      }
      case outProj: {
        const float* in = ws.attn.data();
        WeightMatrix::decodeRun(h, oTasks, 16, task, begin, end);
        Q8Activations acts = oActs;
        if (!sharedOInput && layer.o.isQuantized())
          acts = slot.quantized(layer.o, slot.input(stamp + phase, in, nullptr, qDim, c.rmsNormEps));
        layer.o.multiplyRows(in, acts, ws.proj.data(), begin, end);
        addResidual(begin, end);
        break;
      }
      case gateUp: {
        const float* in = slot.input(stamp + phase, ws.x.data(), layer.postAttentionNorm.data(), h, c.rmsNormEps);
        WeightMatrix::decodeRun(inter, mlpTasks, 16, task, begin, end);
        for (const auto& [w, y] : {std::pair{&layer.gate, ws.gate.data()}, std::pair{&layer.up, ws.up.data()}})
          w->multiplyRows(in, w->isQuantized() ? slot.quantized(*w, in) : Q8Activations{}, y, begin, end);
        kernels.siluMul(ws.gate.data() + begin, ws.up.data() + begin, ws.act.data() + begin, end - begin);
        if (layer.down.isQuantized()) {
          // The down projection reads its input quantised in blocks of 64 values; the
          // task that adds the last 16-row run of a block quantises it (the counter's
          // release sequence makes the other runs' values visible to it).
          for (int block = begin / 64; block * 64 < end; ++block) {
            const int b = block * 64, e = std::min(b + 64, inter);
            const uint64_t runs = uint64_t(e - b + 15) / 16;
            const uint64_t mine = uint64_t(std::min(e, end) - std::max(b, begin) + 15) / 16;
            const uint64_t before = ws.downInputRuns[size_t(block)].value.fetch_add(mine, std::memory_order_acq_rel);
            if ((before + mine) % runs == 0) layer.down.quantizeInputRange(ws.act.data(), downActs, b, e);
          }
        }
        break;
      }
      case down:
        WeightMatrix::decodeRun(h, downTasks, 16, task, begin, end);
        layer.down.multiplyRows(ws.act.data(), downActs, ws.proj.data(), begin, end);
        addResidual(begin, end);
        break;
    }
  });
  cache.commit(1);
}

}  // namespace parlix::inference
