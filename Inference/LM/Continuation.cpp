// Token-by-token decoding, with draft runs checked in one batch.
#include "Inference/LM/Continuation.h"

#include <algorithm>
#include <limits>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/Ops.h"

namespace parlix::inference {

TokenChoice tokenChoice(const float* logits, int vocab) {
  TokenChoice c;
  c.top1Logit = c.top2Logit = -std::numeric_limits<float>::infinity();
  for (int i = 0; i < vocab; ++i) {
    const float v = logits[i];
    if (v > c.top1Logit) {
      c.top2 = c.top1, c.top2Logit = c.top1Logit;
      c.top1 = i, c.top1Logit = v;
    } else if (v > c.top2Logit) {
      c.top2 = i, c.top2Logit = v;
    }
  }
  return c;
}

Continuation continueDecoding(const Qwen3Model& model, KvCache& cache, Workspace& ws, const float* logits,
                              const ContinuationOptions& o) {
  const int vocab = model.config().vocabSize;
  const bool greedy = o.sampling.temperature <= 0.0f && o.sampling.repetitionPenalty == 1.0f;
  const int maxBatch = std::min({o.maxDraftBatch, ws.logitRows - 1, ws.maxBatch - 1});
  std::vector<float> row(logits, logits + vocab);
  Sampler sampler(vocab, o.sampling);
  const int window = std::max(0, o.sampling.repetitionContextSize);
  std::vector<int32_t> recent;
  Continuation out;
  auto isStop = [&](int32_t t) { return std::find(o.stopTokens.begin(), o.stopTokens.end(), t) != o.stopTokens.end(); };
  auto pick = [&](float* values) {
    return greedy ? int32_t(argmax(values, vocab)) : sampler.sample(values, recent);
  };
  // Keeps a token; false when decoding must end after it.
  auto keep = [&](int32_t token, const float* values) {
    if (o.recordChoices) out.choices.push_back(tokenChoice(values, vocab));
    out.tokens.push_back(token);
    if (window > 0) {
      recent.push_back(token);
      if (int(recent.size()) > 2 * window) recent.erase(recent.begin(), recent.end() - window);
    }
    if (o.onToken && !o.onToken(token)) return false;
    if (int(out.tokens.size()) >= o.maxTokens) {
      out.reachedLimit = true;
      return false;
    }
    return true;
  };
  auto draftStillMatches = [&] {
    const size_t k = out.tokens.size();
    return k < o.draft.size() && std::equal(out.tokens.begin(), out.tokens.end(), o.draft.begin());
  };

  if (o.maxTokens <= 0) return out;
  std::vector<float> chosen(row);
  int32_t next = pick(row.data());
  for (;;) {
    if (o.cancel && o.cancel->load(std::memory_order_relaxed)) throw InferenceCancelled();
    if (isStop(next)) {
      out.stopped = true;
      break;
    }
    if (!keep(next, chosen.data())) break;
    const size_t k = out.tokens.size();
    if (greedy && maxBatch > 0 && draftStillMatches()) {
      // Feed the token with the draft's next ones; row i of the logits predicts the token
      // after the i-th of them.
      const int m = int(std::min<size_t>({size_t(maxBatch), o.draft.size() - k, size_t(o.maxTokens) - k}));
      std::vector<int32_t> batch{next};
      batch.insert(batch.end(), o.draft.begin() + ptrdiff_t(k), o.draft.begin() + ptrdiff_t(k) + m);
      const float* rows = model.forward(batch, Qwen3Model::EmbeddingSplice{}, m + 1, cache, ws, o.cancel);
      ++out.forwardPasses;
      int i = 0;
      bool more = true;
      for (; i < m; ++i) {
        const float* r = rows + size_t(i) * size_t(vocab);
        const int32_t predicted = int32_t(argmax(r, vocab));
        if (predicted != batch[size_t(i) + 1] || isStop(predicted)) break;
        if (!keep(predicted, r)) {
          more = false;
          ++i;
          break;
        }
      }
      if (i < m) cache.trim(m - i);  // draft tokens fed but not kept
      if (!more) break;
      const float* r = rows + size_t(i) * size_t(vocab);
      std::copy_n(r, size_t(vocab), row.data());
    } else {
      const int32_t single[1] = {next};
      const float* r = model.forward(single, Qwen3Model::EmbeddingSplice{}, 1, cache, ws, o.cancel);
      ++out.forwardPasses;
      std::copy_n(r, size_t(vocab), row.data());
    }
    if (o.recordChoices) chosen = row;
    next = pick(row.data());
  }
  return out;
}

}  // namespace parlix::inference
