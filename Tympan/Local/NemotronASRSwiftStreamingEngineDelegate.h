// The local Nemotron streaming engine: one shared model, one runtime streaming session per
// stream, partials through the result callback, and a finalize that may re-decode the
// whole stream within the caller's budget.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Stream/PCM16FloatConverter.h"
#include "Shared/Stream/StreamingFinalTrustResolver.h"
#include "Tympan/Core/ASREngineDelegate.h"
#include "Tympan/Local/LocalEngineSupport.h"

namespace parlix {

// Created once by the engine coordination (create()) and kept for the process; lives on
// its own queue. Public methods: any thread. The model load, the per-stream partial
// tasks and the full pass run off the queue and hand their results back to it; a load
// stores its model only while its generation is still current.
class NemotronASRSwiftStreamingEngineDelegate final
    : public ASREngineDelegate,
      public std::enable_shared_from_this<NemotronASRSwiftStreamingEngineDelegate> {
 public:
  static constexpr bool isRuntimeAvailable = true;
  static constexpr int64_t kRetentionCapSamples = 9'600'000;

  static std::shared_ptr<NemotronASRSwiftStreamingEngineDelegate> create(EngineType engineType,
                                                                        LocalEngineContext context);

  EngineType engineType() const override { return engineType_; }
  PartialDeliveryStrategy partialDeliveryStrategy() const override { return PartialDeliveryStrategy::callbackOnly; }

  // Throws SharedError::asrEngineUnavailable when the active variant is not installed or
  // its model cannot be loaded; a connect overtaken by a variant switch or a shutdown
  // throws SharedError::operationCancelled.
  awaitable<void> connect(std::string sessionId, GlobalASRConfig config) override;
  // Always nullopt; throws SharedError::streamNotFound for a stream that is not open.
  awaitable<std::optional<RawEngineResult>> sendAudio(std::string sessionId, std::vector<uint8_t> data) override;
  // nullopt for a stream that is not open; never throws.
  awaitable<std::optional<RawEngineResult>> finalize(std::string sessionId, double timeoutSeconds) override;
  awaitable<void> close(std::string sessionId) override;
  awaitable<void> shutdownRuntime() override;
  awaitable<void> preloadRuntime() override;
  // A stream keeps the callback that was installed when it connected.
  awaitable<void> setResultCallback(ResultCallback callback) override;

  // Switches, read anew at every call.
  static int64_t resolvedStreamChunkFrames();
  static bool isAutoLanguageEnabled();
  static int64_t cacheLimitMB();

 private:
  struct NemotronModelBox {
    std::shared_ptr<inference::NemotronModel> value;
    int64_t loadMs = 0;
    ASRModelVariant variant;
  };
  struct SessionState {
    std::shared_ptr<inference::NemotronStreamingSession> session;
    std::optional<std::string> language;
    std::string languageMode;
    int64_t streamChunkFrames = 14;
    NemotronModelBox modelBox;
    std::shared_ptr<LocalTask<void>> eventTask;
    LocalClock::time_point startedAt;
  };
  struct FinalNumbers;

  NemotronASRSwiftStreamingEngineDelegate(EngineType engineType, LocalEngineContext context);

  using Self = std::shared_ptr<NemotronASRSwiftStreamingEngineDelegate>;
  awaitable<void> doConnect(Self keepAlive, std::string sessionId, GlobalASRConfig config);
  awaitable<std::optional<RawEngineResult>> doSendAudio(Self keepAlive, std::string sessionId, std::vector<uint8_t> data);
  awaitable<std::optional<RawEngineResult>> doFinalize(Self keepAlive, std::string sessionId, double timeoutSeconds);
  awaitable<void> doClose(Self keepAlive, std::string sessionId);
  awaitable<void> doShutdown(Self keepAlive);
  awaitable<void> doPreload(Self keepAlive);
  awaitable<NemotronModelBox> ensureModel();
  std::shared_ptr<LocalTask<void>> startEventTask(const std::string& sessionId,
                                                  std::shared_ptr<inference::NemotronStreamingSession> session,
                                                  int64_t streamChunkFrames, const std::optional<std::string>& language,
                                                  const std::string& languageMode, const ASRModelVariant& variant);
  static inference::NemotronDecodeParameters decodeParameters(const SessionState& state, double chunkDurationSeconds);
  static std::map<std::string, std::string> finalMetadata(const SessionState& state,
                                                          const StreamingFinalTrustResolver::Decision& decision,
                                                          const FinalNumbers& numbers);

  const EngineType engineType_;
  const LocalEngineContext context_;
  SerialQueue queue_;
  std::map<std::string, SessionState> sessions_;
  std::optional<NemotronModelBox> modelBox_;
  std::optional<std::string> loadedVariantID_;
  std::shared_ptr<LocalTask<NemotronModelBox>> modelLoadTask_;
  uint64_t modelLoadGeneration_ = 0;
  ResultCallback resultCallback_;
  PCM16FloatConverter pcmConverter_;
};

}  // namespace parlix
