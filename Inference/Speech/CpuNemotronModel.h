// Nemotron streaming speech recognition on the CPU runtime: the loaded checkpoint and the
// runtime operations on it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Inference/Audio/LogMelSpectrogram.h"
#include "Inference/Core/BufferPool.h"
#include "Inference/Core/Linear.h"
#include "Inference/Speech/NemotronConfig.h"
#include "Inference/Speech/NemotronRuntime.h"
#include "Inference/Tokenizer/Tokenizer.h"

namespace parlix::inference {

// One block of the FastConformer encoder: half feed-forward, relative-position
// self-attention, the causal convolution module, half feed-forward, LayerNorm.
struct NemotronConformerLayer {
  std::vector<float> ff1NormW, ff1NormB, attNormW, attNormB, convNormW, convNormB, ff2NormW, ff2NormB, outNormW,
      outNormB, depthNormW, depthNormB;
  Linear ff1In, ff1Out, q, k, v, out, pos, ff2In, ff2Out;
  Linear pointwise1, pointwise2;  // the convolution module's 1×1 convolutions
  std::vector<float> depthwise;   // channels × kernel, oldest tap first
  std::vector<float> depthwiseBias;
  std::vector<float> posBiasU, posBiasV;  // heads × headDim
};

// The per-stream state of the encoder: the last feature frames the causal subsampling
// reads again, and per layer the keys and values of the frames attention looks back on
// and the last inputs of the depthwise convolution.
struct NemotronEncoderState {
  std::vector<float> melCache;  // up to kMelCache frames × bins
  int melCached = 0;
  int64_t melConsumed = 0;  // feature frames fed to the subsampling
  int64_t emitted = 0;      // encoder frames produced
  struct Layer {
    std::vector<float> keys, values;  // cachedFrames × width, oldest first
    std::vector<float> conv;          // (kernel − 1) × width, oldest first
  };
  std::vector<Layer> layers;
  int cachedFrames = 0;
};

// Buffers of one stream's encoder and transducer, sized once for its chunk. One pass at a
// time.
struct NemotronScratch {
  std::vector<float> window, mapA, mapB, columns, sub, x, normed, q, kv, scores, attn, wide, proj, glu, conv, prompt;
  std::vector<float> encProj, predIn, gates, hidden, cell, newHidden, newCell, predOut, predProj, joint, logits;
  ActivationScratch activations;
};

// A loaded Nemotron checkpoint, shared by its streams. Immutable after load but for a
// locked table of position projections per chunk size. Any thread.
class CpuNemotronModel final : public NemotronModel, public std::enable_shared_from_this<CpuNemotronModel> {
 public:
  // Feature frames the subsampling reads again from the chunk before (its causal reach).
  static constexpr int kMelCache = 16;

  // Reads config.json, tokenizer.model and the weights of an MLX conversion (safetensors,
  // quantised or not) and checks every tensor against the config. Throws InferenceError
  // naming the file, field or tensor at fault. Blocking.
  static std::shared_ptr<CpuNemotronModel> load(const std::filesystem::path& directory,
                                                ThreadPool& pool = ThreadPool::shared(),
                                                BufferPool& buffers = BufferPool::shared());

  std::shared_ptr<NemotronStreamingSession> startStreaming(const NemotronDecodeParameters& parameters,
                                                           int64_t retentionCapSamples) override;
  std::string decodeFullPass(std::span<const float> samples, const NemotronDecodeParameters& parameters,
                             const std::atomic<bool>* cancel) override;

  const NemotronConfig& config() const { return config_; }
  const Tokenizer& tokenizer() const { return *tokenizer_; }
  const LogMelSpectrogram& features() const { return *features_; }
  ThreadPool& pool() const { return *pool_; }
  // Whether a token is text (not <unk>, a control piece or a language tag).
  bool isText(int32_t token) const { return token >= 0 && token < int32_t(textToken_.size()) && textToken_[size_t(token)]; }

  NemotronEncoderState newEncoderState() const;
  NemotronScratch newScratch(int chunkFrames) const;

  // The subsampled, prompted encoder frames of a stream's next `frames` feature frames
  // (bins values each), appended to out (width floats per frame). Feature frames are taken
  // in chunks of chunkFrames × the subsampling factor: without final only whole chunks
  // are taken, and the number of frames taken is returned (the caller keeps the rest for
  // the next call); final takes everything and produces the encoder frames at the very
  // end too. Inference pool.
  int encode(const float* mel, int frames, bool final, int chunkFrames, int prompt, NemotronEncoderState& state,
              NemotronScratch& scratch, std::vector<float>& out) const;

  // The transducer: the prediction network's output after `token` from (hidden, cell)
  // (blank: from silence), into the new state and predProj (joint hidden values).
  void predict(int32_t token, const float* hidden, const float* cell, float* newHidden, float* newCell,
               NemotronScratch& scratch) const;
  // Joint logits (vocabulary + blank) of one encoder frame's projection and a prediction.
  const float* joint(const float* encProj, const float* predProj, NemotronScratch& scratch) const;
  // The joint's projection of n encoder frames into scratch.encProj.
  void projectEncoder(const float* frames, int n, NemotronScratch& scratch) const;

 private:
  CpuNemotronModel() = default;
  struct PositionTable;
  // Each layer's positional projections for relative distances −(chunk − 1) … left + chunk − 1.
  std::shared_ptr<const PositionTable> positionsFor(int chunkFrames) const;
  // The subsampling of a window of feature frames into scratch.sub; returns its frames.
  int subsample(const float* mel, int frames, NemotronScratch& scratch) const;
  void encodeChunk(float* x, int frames, int chunkFrames, NemotronEncoderState& state, NemotronScratch& scratch) const;

  NemotronConfig config_;
  std::shared_ptr<const WeightStore> store_;
  std::unique_ptr<Tokenizer> tokenizer_;
  std::unique_ptr<LogMelSpectrogram> features_;
  std::vector<bool> textToken_;
  ThreadPool* pool_ = nullptr;
  BufferPool* buffers_ = nullptr;
  const KernelSet* kernels_ = nullptr;

  std::vector<float> conv0W, conv0B;  // channels × 3 × 3, channels
  struct SubsamplingStep {
    std::vector<float> depthW, depthB;  // channels × 3 × 3, channels
    Linear pointwise;
  };
  std::vector<SubsamplingStep> subSteps_;
  Linear subOut_;
  std::vector<NemotronConformerLayer> layers_;
  Linear prompt0_, prompt2_;
  WeightMatrix embed_;
  struct LstmLayer {
    WeightMatrix wx, wh;
    std::vector<float> bias;
  };
  std::vector<LstmLayer> lstm_;
  Linear jointEnc_, jointPred_, jointOut_;

  mutable std::mutex positionsMutex_;
  mutable std::map<int, std::shared_ptr<const PositionTable>> positions_;
};

}  // namespace parlix::inference
