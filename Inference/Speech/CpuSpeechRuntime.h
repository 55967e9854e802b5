// The speech-model runtime on our CPU inference core.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "Inference/Core/BufferPool.h"
#include "Inference/Core/ThreadPool.h"
#include "Inference/Speech/SpeechModelRuntime.h"

namespace parlix::inference {

// Qwen3-ASR (CpuQwen3ASRModel) and Nemotron (CpuNemotronModel) run here, on the
// process's thread pool. The Voxtral audio encoder does not exist on the CPU yet, so its
// loads end, after the folder checked out, in ModelRuntimeUnavailable naming what is
// missing. Generations run their producers on two threads of the runtime's own. The
// buffer cache is the process's BufferPool. Any thread.
class CpuSpeechRuntime final : public SpeechModelRuntime {
 public:
  explicit CpuSpeechRuntime(BufferPool& buffers = BufferPool::shared(), ThreadPool& pool = ThreadPool::shared());
  ~CpuSpeechRuntime() override;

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
  ThreadPool& pool_;
  boost::asio::thread_pool producers_{2};
};

}  // namespace parlix::inference
