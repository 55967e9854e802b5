// What the speech-model runtime offers for the Qwen3-ASR model: streaming decoding with
// display updates, the no-speech test and streamed whole-audio generation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Inference/Speech/AsyncSlot.h"
#include "Inference/Speech/SpeechEventStream.h"
#include "Shared/Foundation/Asio.h"

namespace parlix::inference {

using SpeechDiagnostics = std::map<std::string, std::string>;

// How a streaming session decodes; its meaning inside the runtime is the runtime's.
struct QwenStreamingConfiguration {
  enum class DelayPreset { realtime };

  double decodeIntervalSeconds = 0.2;
  double boundaryDecodeIntervalSeconds = 0.2;
  double boundaryBoostSeconds = 1.0;
  double encoderWindowOverlapSeconds = 1.0;
  int maxCachedEncoderWindows = 60;
  DelayPreset delayPreset = DelayPreset::realtime;
  std::optional<std::string> language{};  // a model language name; nullopt: detected
  std::string contextText{};
  float temperature = 0.0f;
  int maxTokensPerPass = 512;
  int minAgreementPasses = 2;
  int boundaryMinAgreementPasses = 3;
  int maxDecodeWindows = 1;
  bool finalizeCompletedWindows = true;
  bool emitShadowCorrectionCandidates = false;
  bool emitTokenConfidenceDiagnostics = false;
  bool emitLiveFullPassDiagnostics = false;
  bool emitPriorContextDiagnostics = false;

  // Every field as (label, value), in declaration order, for diagnostics; the context
  // text (the user's terms) only by its length in characters.
  std::vector<std::pair<std::string, std::string>> fields() const;
  bool operator==(const QwenStreamingConfiguration&) const = default;
};

// The transcription events of a streaming session.
struct QwenProvisional {
  std::string text;
};
struct QwenConfirmed {
  std::string text;
};
struct QwenDisplayUpdate {
  std::string confirmed;
  std::string provisional;
  std::optional<SpeechDiagnostics> diagnostics;
};
struct QwenStatistics {
  std::optional<SpeechDiagnostics> stopDiagnostics;
};
struct QwenEnded {
  std::string fullText;
};
using QwenTranscriptionEvent = std::variant<QwenProvisional, QwenConfirmed, QwenDisplayUpdate, QwenStatistics, QwenEnded>;

// One streaming decoder. Owned by the engine's stream session; any thread.
class QwenStreamingInference {
 public:
  virtual ~QwenStreamingInference() = default;

  virtual std::shared_ptr<SpeechEventStream<QwenTranscriptionEvent>> events() = 0;
  // Samples in [-1, 1] at 16 kHz; returns at once, decoding follows on its own schedule.
  virtual void feed(std::span<const float> samples) = 0;
  // No more audio: the runtime decodes the tail, emits its last events and the ended
  // event. Returns at once.
  virtual void stop() = 0;
  // Stops all decoding; returns once it has stopped and the event stream has ended.
  virtual awaitable<void> cancelAndWait() = 0;
  // The exclusive decode slot: while a lease is held the session's own decoding waits.
  virtual awaitable<AsyncSlot::Lease> acquireDecodeSlot() = 0;
};

enum class SpeechPresence { speech, noSpeech, undetermined };

// Parameters of one streamed whole-audio generation.
struct QwenGenerateParameters {
  int maxTokens = 24;
  float temperature = 0.0f;
  float topP = 0.95f;
  int topK = 0;
  bool verbose = false;
  std::optional<std::string> language{};
  std::optional<std::string> contextText{};
  double chunkDurationSeconds = 1200.0;
  double minChunkDurationSeconds = 1.0;
  float repetitionPenalty = 1.0f;
  int repetitionContextSize = 32;
  std::optional<int> streamingChunkSize{};
  std::optional<int> kvBits{};
  int kvGroupSize = 64;
  int quantizedKvStart = 0;

  bool operator==(const QwenGenerateParameters&) const = default;
};

struct QwenGeneratedToken {
  int32_t id = 0;
  std::string text;
};
struct QwenGenerationInfo {
  std::string text;
};
struct QwenGenerationResult {
  std::string text;
  int generatedTokens = 0;
  bool stoppedAtTokenLimit = false;
};
using QwenGenerationEvent = std::variant<QwenGeneratedToken, QwenGenerationInfo, QwenGenerationResult>;

// A generation run: its events and the producer that emits them. Any thread.
class QwenGeneration {
 public:
  virtual ~QwenGeneration() = default;
  // Ends after the result event, or fails with the producer's error.
  virtual std::shared_ptr<SpeechEventStream<QwenGenerationEvent>> events() = 0;
  // Asks the producer to stop; its event stream then ends without a result.
  virtual void cancel() = 0;
  // Returns once the producer has ended.
  virtual awaitable<void> finished() = 0;
};

// A loaded Qwen3-ASR model, shared by every stream of the engine. Any thread.
class Qwen3ASRModel {
 public:
  virtual ~Qwen3ASRModel() = default;

  virtual std::shared_ptr<QwenStreamingInference> startStreaming(const QwenStreamingConfiguration& configuration) = 0;
  // Blocking: call it from a worker.
  virtual SpeechPresence detectSpeech(std::span<const float> samples) = 0;
  // Starts the producer at once.
  virtual std::shared_ptr<QwenGeneration> generate(std::vector<float> samples,
                                                   const QwenGenerateParameters& parameters) = 0;
};

}  // namespace parlix::inference
