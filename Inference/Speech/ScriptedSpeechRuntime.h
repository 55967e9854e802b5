// A speech-model runtime that plays a script instead of running models: the runtime the
// engine tests and the end-to-end tests select.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "Inference/Speech/SpeechModelRuntime.h"
#include "Inference/Speech/SpeechScript.h"
#include "Shared/Foundation/Asio.h"

namespace parlix::inference {

// Loads verify the folder like every runtime, then follow the script (delay, error);
// sessions emit their scripted events as the audio fed reaches each event's time.
// Everything it was asked is written to a journal that tests read. Any thread.
class ScriptedSpeechRuntime final : public SpeechModelRuntime {
 public:
  struct Journal {
    std::vector<std::filesystem::path> loads;  // model folders, in load order
    int cacheClears = 0;
    std::vector<NemotronDecodeParameters> nemotronStreams;
    std::vector<int64_t> nemotronFullPassSamples;
    std::vector<NemotronDecodeParameters> nemotronFullPassParameters;
    std::vector<QwenStreamingConfiguration> qwenStreams;
    int qwenPresenceTests = 0;
    std::vector<int64_t> qwenGenerationSamples;
    std::vector<QwenGenerateParameters> qwenGenerationParameters;
    std::vector<VoxtralSessionParameters> voxtralStreams;
  };

  // executor runs the delayed events (events after stop, generations).
  ScriptedSpeechRuntime(asio::any_io_executor executor, SpeechScript script);
  ~ScriptedSpeechRuntime() override;

  std::string name() const override { return "scripted"; }
  void setMemoryCacheLimit(std::size_t bytes) override;
  std::size_t memoryCacheLimit() const override;
  void clearCache() override;

  Journal journal() const;
  // While held, every load waits (after its verification) until releaseLoads().
  void holdLoads();
  void releaseLoads();

  struct State;

 protected:
  std::shared_ptr<NemotronModel> loadVerifiedNemotron(const LocalModelFolder& folder) override;
  std::shared_ptr<Qwen3ASRModel> loadVerifiedQwen3ASR(const LocalModelFolder& folder) override;
  std::shared_ptr<VoxtralModel> loadVerifiedVoxtral(const LocalModelFolder& folder) override;

 private:
  void scriptedLoad(const LocalModelFolder& folder, const ScriptedLoad& load);

  asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
};

}  // namespace parlix::inference
