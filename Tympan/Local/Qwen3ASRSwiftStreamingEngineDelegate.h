// The local Qwen3-ASR streaming engine: one shared model, a streaming session per stream,
// stream generations, retained audio with background segment passes, and a finalize that
// may replace the streamed text by a re-decode of the retained audio.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Stream/PCM16FloatConverter.h"
#include "Tympan/Core/ASREngineDelegate.h"
#include "Tympan/Local/LocalEngineSupport.h"
#include "Tympan/Local/QwenSwiftStreamingSession.h"

namespace parlix {

// Created once by the engine coordination (create()) and kept for the process; lives on
// its own queue. Public methods: any thread. Every step after an await re-checks the
// stream's generation or the load's generation before it writes, so a connect that a
// newer connect, a close or a shutdown overtook unwinds with a cancellation. Background
// decodes run as tasks off the queue and report back to it; at most one runs per engine,
// and only while a single stream is open.
class Qwen3ASRSwiftStreamingEngineDelegate final
    : public ASREngineDelegate,
      public std::enable_shared_from_this<Qwen3ASRSwiftStreamingEngineDelegate> {
 public:
  static constexpr bool isRuntimeAvailable = true;
  static constexpr int64_t kRetentionCapSamples = 9'600'000;
  static constexpr std::size_t kMemoryCacheLimitBytes = 83'886'080;

  static std::shared_ptr<Qwen3ASRSwiftStreamingEngineDelegate> create(EngineType engineType,
                                                                     LocalEngineContext context);

  EngineType engineType() const override { return engineType_; }
  PartialDeliveryStrategy partialDeliveryStrategy() const override { return PartialDeliveryStrategy::callbackOnly; }

  // Throws SharedError::operationCancelled when overtaken or during a shutdown, and
  // SharedError::asrEngineUnavailable when the model cannot be loaded.
  awaitable<void> connect(std::string sessionId, GlobalASRConfig config) override;
  // Always nullopt; throws SharedError::streamNotFound for a stream that is not open,
  // still connecting or finalizing.
  awaitable<std::optional<RawEngineResult>> sendAudio(std::string sessionId, std::vector<uint8_t> data) override;
  // nullopt for an unknown, stale, already finalizing, closed or replaced stream; never throws.
  awaitable<std::optional<RawEngineResult>> finalize(std::string sessionId, double timeoutSeconds) override;
  awaitable<void> close(std::string sessionId) override;
  awaitable<void> shutdownRuntime() override;
  awaitable<void> preloadRuntime() override;
  // Used for streams connected afterwards.
  awaitable<void> setResultCallback(ResultCallback callback) override;

  // The cut point of a segment pass in the retained samples, if any.
  static std::optional<int64_t> findSegmentBoundary(std::span<const float> samples);
  static std::string joinSegmentText(std::string_view first, std::string_view second);
  static int fullPassMaxTokens(int64_t sampleCount);
  static std::map<std::string, std::string> runtimeHotwordMetadata(const std::vector<std::string>& hotwords);

 private:
  struct QwenModelBox {
    std::shared_ptr<inference::Qwen3ASRModel> value;
    ASRModelVariant variant;
  };
  struct SessionState {
    std::shared_ptr<QwenSwiftStreamingSession> session;
    QwenModelBox modelBox;
    std::optional<std::string> language;
    std::optional<std::string> contextText;
    std::vector<std::string> hotwords;
    uint64_t generation = 0;
    int64_t totalSampleCount = 0;
    std::vector<float> retainedSamples;
    bool retainedAudioTruncated = false;
    bool isFinalizing = false;
    std::string segmentText;
    int64_t segmentDecodedSampleCount = 0;
    int64_t segmentCount = 0;
    bool segmentPassFailed = false;
  };
  using PassTask = LocalTask<std::optional<std::string>>;
  struct FullPassJob {
    uint64_t generation = 0;
    std::shared_ptr<PassTask> task;
    std::optional<int64_t> segmentEndSample;
  };
  struct FinalizeFacts;

  Qwen3ASRSwiftStreamingEngineDelegate(EngineType engineType, LocalEngineContext context);
  using Self = std::shared_ptr<Qwen3ASRSwiftStreamingEngineDelegate>;

  awaitable<void> doConnect(Self keepAlive, std::string sessionId, GlobalASRConfig config);
  awaitable<void> connectSteps(std::string sessionId, GlobalASRConfig config, uint64_t generation,
                               LocalClock::time_point connectStart);
  awaitable<std::optional<RawEngineResult>> doSendAudio(Self keepAlive, std::string sessionId, std::vector<uint8_t> data);
  awaitable<std::optional<RawEngineResult>> doFinalize(Self keepAlive, std::string sessionId, double timeoutSeconds);
  awaitable<void> doClose(Self keepAlive, std::string sessionId);
  awaitable<void> doShutdown(Self keepAlive);
  awaitable<void> doPreload(Self keepAlive);
  awaitable<QwenModelBox> ensureModel();

  void ensureCurrentGeneration(const std::string& sessionId, uint64_t generation) const;
  bool isCurrentSession(const std::string& sessionId, uint64_t generation) const;
  void removeSessionIfCurrent(const std::string& sessionId, uint64_t generation);
  void finishConnect(const std::string& sessionId, uint64_t generation);
  void releaseGPUCacheIfIdle();
  void logStreamingConfigOnce(const inference::QwenStreamingConfiguration& configuration);

  void scheduleSegmentPassIfNeeded(const std::string& sessionId);
  void applySegmentResult(const std::string& sessionId, uint64_t generation, int64_t segmentEndSample,
                          const std::optional<std::string>& text, const std::shared_ptr<PassTask>& task);
  awaitable<void> cancelFullPassJob(std::string sessionId, uint64_t generation);
  awaitable<void> cancelAllFullPassJobs();
  static awaitable<std::optional<std::string>> decodeFullPass(LocalEngineContext context,
                                                              std::shared_ptr<inference::Qwen3ASRModel> model,
                                                              std::vector<float> samples,
                                                              std::optional<std::string> language,
                                                              std::optional<std::string> contextText,
                                                              std::shared_ptr<std::atomic<bool>> cancel);
  static RawEngineResult withFinalMetadata(RawEngineResult online, const FinalizeFacts& facts);

  const EngineType engineType_;
  const LocalEngineContext context_;
  SerialQueue queue_;
  std::map<std::string, SessionState> sessions_;
  std::optional<QwenModelBox> modelBox_;
  std::optional<std::string> loadedVariantID_;
  std::shared_ptr<LocalTask<QwenModelBox>> modelLoadTask_;
  uint64_t modelLoadGeneration_ = 0;
  uint64_t sessionGenerationCounter_ = 0;
  std::map<std::string, uint64_t> sessionGenerations_;
  std::map<std::string, uint64_t> pendingConnects_;
  std::map<std::string, FullPassJob> fullPassJobs_;
  bool isShuttingDown_ = false;
  ResultCallback resultCallback_;
  PCM16FloatConverter pcmConverter_;
  bool didLogStreamingConfig_ = false;
};

}  // namespace parlix
