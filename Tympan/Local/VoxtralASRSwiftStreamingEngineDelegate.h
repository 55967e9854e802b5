// The local Voxtral real-time engine: one shared model loaded at the first connect or
// preload, one real-time stream session per stream, partials through the result callback.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Inference/Speech/AsyncSlot.h"
#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Stream/PCM16FloatConverter.h"
#include "Tympan/Core/ASREngineDelegate.h"
#include "Tympan/Local/LocalEngineSupport.h"

namespace parlix {

// Created once by the engine coordination (create()) and kept for the process; lives on
// its own queue. Public methods: any thread. Its operations run one at a time, in the
// order they arrive, each to its end (the runtime's blocking work runs on the worker
// meanwhile); only the result callback of a chunk is awaited outside that order, so other
// calls may run while it delivers.
class VoxtralASRSwiftStreamingEngineDelegate final
    : public ASREngineDelegate,
      public std::enable_shared_from_this<VoxtralASRSwiftStreamingEngineDelegate> {
 public:
  static constexpr int kTranscriptionDelayMs = 480;
  static constexpr std::size_t kMemoryCacheLimitBytes = 83'886'080;

  static std::shared_ptr<VoxtralASRSwiftStreamingEngineDelegate> create(EngineType engineType,
                                                                       LocalEngineContext context);

  EngineType engineType() const override { return engineType_; }
  PartialDeliveryStrategy partialDeliveryStrategy() const override { return PartialDeliveryStrategy::callbackOnly; }

  // Throws SharedError::asrEngineUnavailable when the active variant is not installed or
  // cannot be loaded.
  awaitable<void> connect(std::string sessionId, GlobalASRConfig config) override;
  // Always nullopt; throws SharedError::streamNotFound for a stream that is not open.
  awaitable<std::optional<RawEngineResult>> sendAudio(std::string sessionId, std::vector<uint8_t> data) override;
  // The timeout is only logged: finishing runs to its end. nullopt for a stream that is
  // not open; never throws.
  awaitable<std::optional<RawEngineResult>> finalize(std::string sessionId, double timeoutSeconds) override;
  awaitable<void> close(std::string sessionId) override;
  awaitable<void> shutdownRuntime() override;
  awaitable<void> preloadRuntime() override;
  awaitable<void> setResultCallback(ResultCallback callback) override;

  // Trims whitespace, newlines and U+FFFD from both ends.
  static std::string trimmedTranscript(std::string_view text);

 private:
  struct SessionState {
    std::shared_ptr<inference::VoxtralRealtimeSession> session;
    ASRModelVariant variant;
    int64_t modelLoadMs = 0;
    LocalClock::time_point startedAt;
    int64_t sampleCount = 0;
    int64_t partialCount = 0;
    std::optional<int64_t> endedEarlyAtSampleCount;
  };
  struct LoadedModel {
    std::shared_ptr<inference::VoxtralModel> model;
    ASRModelVariant variant;
    int64_t loadMs = 0;
  };

  VoxtralASRSwiftStreamingEngineDelegate(EngineType engineType, LocalEngineContext context);
  using Self = std::shared_ptr<VoxtralASRSwiftStreamingEngineDelegate>;

  awaitable<void> doConnect(Self keepAlive, std::string sessionId, GlobalASRConfig config);
  awaitable<std::optional<RawEngineResult>> doSendAudio(Self keepAlive, std::string sessionId, std::vector<uint8_t> data);
  awaitable<std::optional<RawEngineResult>> doFinalize(Self keepAlive, std::string sessionId, double timeoutSeconds);
  awaitable<void> doClose(Self keepAlive, std::string sessionId);
  awaitable<void> doShutdown(Self keepAlive);
  awaitable<void> doPreload(Self keepAlive);
  awaitable<LoadedModel> ensureModel();
  static std::map<std::string, std::string> resultMetadata(const SessionState& state, int64_t generationMs,
                                                           const std::string& finalizePath);

  const EngineType engineType_;
  const LocalEngineContext context_;
  SerialQueue queue_;
  std::shared_ptr<inference::AsyncSlot> turn_;  // one operation at a time
  std::map<std::string, SessionState> sessions_;
  std::shared_ptr<inference::VoxtralModel> model_;
  std::optional<std::string> loadedVariantID_;
  int64_t modelLoadMs_ = 0;
  ResultCallback resultCallback_;
  PCM16FloatConverter pcmConverter_;
};

}  // namespace parlix
