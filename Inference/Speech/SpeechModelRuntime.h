// The speech-model runtime: loads the three local speech model families from verified
// model folders and governs the runtime's buffer cache.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Inference/Core/InferenceError.h"
#include "Inference/Speech/LocalModelFolder.h"
#include "Inference/Speech/NemotronRuntime.h"
#include "Inference/Speech/Qwen3ASRRuntime.h"
#include "Inference/Speech/VoxtralRuntime.h"

namespace parlix::inference {

// The runtime cannot run this model: a part of its network is not implemented here.
// what() begins with "model runtime unavailable: " and names the missing part.
class ModelRuntimeUnavailable : public InferenceError {
 public:
  explicit ModelRuntimeUnavailable(const std::string& what) : InferenceError("model runtime unavailable: " + what) {}
};

// One per speech service, shared by the local engines (each holds at most one model).
// Implementations: the CPU runtime and the scripted runtime of the tests. Any thread.
class SpeechModelRuntime {
 public:
  virtual ~SpeechModelRuntime() = default;

  // "cpu" or "scripted", for log lines.
  virtual std::string name() const = 0;

  // Each load first verifies the folder against the catalogue (LocalModelFolder::verify)
  // and throws its InferenceError; then the runtime's own errors (InferenceError,
  // ModelRuntimeUnavailable). Blocking: call them from a worker.
  std::shared_ptr<NemotronModel> loadNemotron(const LocalModelFolder& folder);
  std::shared_ptr<Qwen3ASRModel> loadQwen3ASR(const LocalModelFolder& folder);
  std::shared_ptr<VoxtralModel> loadVoxtral(const LocalModelFolder& folder);

  // The most memory the runtime keeps in its buffer cache for reuse.
  virtual void setMemoryCacheLimit(std::size_t bytes) = 0;
  virtual std::size_t memoryCacheLimit() const = 0;
  // Returns every cached buffer to the system.
  virtual void clearCache() = 0;

 protected:
  virtual std::shared_ptr<NemotronModel> loadVerifiedNemotron(const LocalModelFolder& folder) = 0;
  virtual std::shared_ptr<Qwen3ASRModel> loadVerifiedQwen3ASR(const LocalModelFolder& folder) = 0;
  virtual std::shared_ptr<VoxtralModel> loadVerifiedVoxtral(const LocalModelFolder& folder) = 0;
};

}  // namespace parlix::inference
