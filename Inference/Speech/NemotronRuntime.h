// What the speech-model runtime offers for the Nemotron streaming model: a loaded model,
// its streaming sessions and the whole-audio decode.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Inference/Speech/SpeechEventStream.h"

namespace parlix::inference {

// Decoding parameters of a streaming session or a full pass.
struct NemotronDecodeParameters {
  int maxTokens = 8192;
  float temperature = 0.0f;
  float topP = 0.95f;
  int topK = 0;
  bool verbose = false;
  std::optional<std::string> language{};  // nullopt: the model decides
  double chunkDurationSeconds = 1200.0;
  double minChunkDurationSeconds = 1.0;
  float repetitionPenalty = 1.0f;
  int repetitionContextSize = 32;
  std::optional<std::string> contextText{};
  int streamChunkFrames = 14;
  std::optional<int> kvBits{};  // nullopt: the key-value cache is not quantised
  int kvGroupSize = 64;
  int quantizedKvStart = 0;

  bool operator==(const NemotronDecodeParameters&) const = default;
};

struct NemotronEvent {
  enum class Kind { textDelta, info, finalOutput };
  Kind kind = Kind::textDelta;
  std::string text{};
};

// One stream of the model. Owned by the engine's session state and shared with the task
// that reads its events; every method: any thread.
class NemotronStreamingSession {
 public:
  virtual ~NemotronStreamingSession() = default;

  // Starts at once; ends after finish() or cancel(), or fails with the decoder's error.
  virtual std::shared_ptr<SpeechEventStream<NemotronEvent>> events() = 0;
  // Samples in [-1, 1] at 16 kHz; returns quickly, decoding advances on its own.
  virtual void feed(std::span<const float> samples) = 0;
  // Decodes what is left and returns the stream's final text. Blocking: call it from a
  // worker.
  virtual std::string finish() = 0;
  // Stops decoding; the event stream ends.
  virtual void cancel() = 0;

  virtual int64_t partialCount() const = 0;
  virtual int64_t totalSamplesFed() const = 0;
  // Total samples fed / 16,000 × 1,000, rounded.
  virtual int64_t audioDurationMs() const = 0;
  // Start of the first recognised token × 1,000, rounded; 0 before any token.
  virtual int64_t utteranceStartMs() const = 0;
  // Every sample fed while the total stays within the session's retention cap; once the
  // cap is exceeded, nothing.
  virtual std::vector<float> retainedAudio() const = 0;
};

// A loaded Nemotron model, shared by its streams. Any thread.
class NemotronModel {
 public:
  virtual ~NemotronModel() = default;

  virtual std::shared_ptr<NemotronStreamingSession> startStreaming(const NemotronDecodeParameters& parameters,
                                                                   int64_t retentionCapSamples) = 0;
  // The decoded text of the whole audio, possibly empty; returns early (with what it
  // has) once *cancel is set. Blocking: call it from a worker.
  virtual std::string decodeFullPass(std::span<const float> samples, const NemotronDecodeParameters& parameters,
                                     const std::atomic<bool>* cancel) = 0;
};

}  // namespace parlix::inference
