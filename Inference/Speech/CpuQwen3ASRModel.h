// Qwen3-ASR on the CPU runtime: the loaded checkpoint and the runtime operations on it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Inference/Audio/LogMelSpectrogram.h"
#include "Inference/LM/Continuation.h"
#include "Inference/LM/Qwen3Model.h"
#include "Inference/Speech/Qwen3ASRAudioEncoder.h"
#include "Inference/Speech/Qwen3ASRConfig.h"
#include "Inference/Speech/Qwen3ASRPrompt.h"
#include "Inference/Speech/Qwen3ASRRuntime.h"
#include "Inference/Tokenizer/Tokenizer.h"
#include "Shared/Foundation/Asio.h"

namespace parlix::inference {

// A loaded Qwen3-ASR checkpoint: the mapped weights, the audio encoder, the Qwen3 text
// decoder, the tokenizer and the feature extractor. Immutable after load but for a small
// locked cache of the last audio encoded; shared by every stream of the engine. Any thread.
class CpuQwen3ASRModel final : public Qwen3ASRModel, public std::enable_shared_from_this<CpuQwen3ASRModel> {
 public:
  // Reads config.json, preprocessor_config.json, the tokenizer files and the weights of
  // an MLX conversion (safetensors, quantised or not) and checks every tensor against
  // the config. worker runs generation producers. Throws InferenceError naming the file,
  // field or tensor at fault. Blocking.
  static std::shared_ptr<CpuQwen3ASRModel> load(const std::filesystem::path& directory, asio::any_io_executor worker,
                                                ThreadPool& pool = ThreadPool::shared(),
                                                BufferPool& buffers = BufferPool::shared());

  std::shared_ptr<QwenStreamingInference> startStreaming(const QwenStreamingConfiguration& configuration) override;
  // Whether the model hears a language: it is asked to name the audio's language and
  // answers "None" for no speech. Undetermined when it names nothing it knows or fails.
  SpeechPresence detectSpeech(std::span<const float> samples) override;
  // Audio shorter than the minimum chunk is padded with silence; audio longer than the
  // chunk duration is decoded in pieces cut at their quietest moment near each limit,
  // and their texts joined. The result's text is the answer without its language header.
  std::shared_ptr<QwenGeneration> generate(std::vector<float> samples, const QwenGenerateParameters& parameters) override;

  const Qwen3ASRConfig& config() const { return config_; }
  const Tokenizer& tokenizer() const { return *tokenizer_; }
  const Qwen3ASRAudioEncoder& encoder() const { return *encoder_; }
  const Qwen3Model& decoder() const { return *decoder_; }
  const LogMelSpectrogram& features() const { return *features_; }
  ThreadPool& pool() const { return *pool_; }
  const std::vector<int32_t>& stopTokens() const { return stopTokens_; }
  std::optional<int32_t> asrTextToken() const { return asrTextToken_; }

  // The encoder's output for a whole audio (rows of the decoder's hidden size) and its
  // row count; the last audio encoded is kept, so a presence test followed by a decode of
  // the same samples encodes once. Inference pool.
  std::shared_ptr<const std::vector<float>> encodeAudio(std::span<const float> samples, int& tokens) const;

  // Prefills the prompt around `audioTokens` audio rows into a fresh cache and decodes
  // after it. Inference pool.
  Continuation transcribe(const Qwen3ASRPrompt& prompt, std::span<const float> audio, int audioTokens,
                          const ContinuationOptions& options) const;

 private:
  CpuQwen3ASRModel() = default;

  Qwen3ASRConfig config_;
  std::shared_ptr<const WeightStore> store_;
  std::unique_ptr<Tokenizer> tokenizer_;
  std::unique_ptr<LogMelSpectrogram> features_;
  std::unique_ptr<Qwen3ASRAudioEncoder> encoder_;
  std::unique_ptr<Qwen3Model> decoder_;
  std::vector<int32_t> stopTokens_;
  std::optional<int32_t> asrTextToken_;
  ThreadPool* pool_ = nullptr;
  asio::any_io_executor worker_;

  mutable std::mutex cacheMutex_;
  mutable uint64_t cachedKey_ = 0;
  mutable size_t cachedSamples_ = 0;
  mutable int cachedTokens_ = 0;
  mutable std::shared_ptr<const std::vector<float>> cachedRows_;
};

// Checks that every quantised matrix of the store has the bits and group size the
// config gives its layer; inputWidth gives a layer's input values (0: not checked).
// Throws InferenceError naming the first one that differs.
void checkQuantization(const WeightStore& store, const QuantizationConfig& quantization,
                       const std::function<int(std::string_view)>& inputWidth);

}  // namespace parlix::inference
