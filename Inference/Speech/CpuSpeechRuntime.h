// The speech-model runtime on our CPU inference core.
#pragma once

#include "Inference/Core/BufferPool.h"
#include "Inference/Speech/SpeechModelRuntime.h"

namespace parlix::inference {

// What the core supports today: verified model folders, the model folders' configuration
// and tokenizers, the Qwen3 text decoder (CpuTextGeneration) and the buffer cache. None
// of the three families' audio encoders exists on the CPU yet, so every model load ends,
// after the folder and its text side checked out, in ModelRuntimeUnavailable naming what
// is missing. The buffer cache is the process's BufferPool. Any thread.
class CpuSpeechRuntime final : public SpeechModelRuntime {
 public:
  explicit CpuSpeechRuntime(BufferPool& buffers = BufferPool::shared()) : buffers_(buffers) {}

  std::string name() const override { return "cpu"; }
  void setMemoryCacheLimit(std::size_t bytes) override { buffers_.setCacheLimit(bytes); }
  std::size_t memoryCacheLimit() const override { return buffers_.cacheLimit(); }
  void clearCache() override { buffers_.clearCache(); }

 protected:
  std::shared_ptr<NemotronModel> loadVerifiedNemotron(const LocalModelFolder& folder) override;
  std::shared_ptr<Qwen3ASRModel> loadVerifiedQwen3ASR(const LocalModelFolder& folder) override;
  std::shared_ptr<VoxtralModel> loadVerifiedVoxtral(const LocalModelFolder& folder) override;

 private:
  BufferPool& buffers_;
};

}  // namespace parlix::inference
