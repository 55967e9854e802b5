// Makes a platform recogniser that keeps its own sessions look like every other engine to
// the engine coordinator.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/Foundation/SerialQueue.h"
#include "Tympan/Core/FinalizingEngine.h"

namespace parlix {

// Owned by the engine coordinator, one per platform engine; lives on its own queue.
// Public methods: any thread. Keeps each stream's configurations until the stream ends,
// turns them into the engine's RecognitionConfig at start, and never finalises a session
// twice. Results come only from processAudio and finalizeSession (no pushed results).
class UnifiedEngineAdapter : public FinalizingEngine, public std::enable_shared_from_this<UnifiedEngineAdapter> {
 public:
  static std::shared_ptr<UnifiedEngineAdapter> make(asio::any_io_executor executor,
                                                    std::shared_ptr<UnifiedASREngine> engine, EngineType engineType,
                                                    std::string defaultLanguage);

  EngineType engineType() const override { return engineTypeValue_; }
  awaitable<bool> isAvailable() override;
  awaitable<void> startSession(std::string streamId, int64_t sampleRate, int64_t channels) override;
  awaitable<std::vector<RecognitionResult>> processAudio(std::string streamId, std::vector<uint8_t> pcmData) override;
  // Finalises with 8 s unless finalizeSession already did; clears the stream's settings
  // even when that finalisation throws.
  awaitable<void> endSession(std::string streamId) override;
  awaitable<void> cancelSession(std::string streamId) override;
  awaitable<void> setStreamConfig(std::optional<EngineStreamConfig> config, std::string streamId) override;
  awaitable<void> setAdvancedConfig(std::optional<ASRAdvancedConfig> config, std::string streamId) override;
  awaitable<void> setGlobalConfig(std::optional<GlobalASRConfig> config, std::string streamId) override;

  // The engine's finalize under the caller's time-out; a success marks the stream
  // finalised, an error is thrown on.
  awaitable<FinalizeResult> finalizeSession(std::string sessionId, double timeoutSeconds) override;

  const std::shared_ptr<UnifiedASREngine>& engine() const { return engine_; }

  static constexpr double kEndSessionFinalizeTimeout = 8.0;

 private:
  UnifiedEngineAdapter(asio::any_io_executor executor, std::shared_ptr<UnifiedASREngine> engine,
                       EngineType engineType, std::string defaultLanguage);

  awaitable<void> doStartSession(std::string streamId, int64_t sampleRate, int64_t channels);
  awaitable<void> doEndSession(std::string streamId);
  std::string resolvedLanguage(const std::string& streamId) const;
  RecognitionConfig recognitionConfig(const std::string& streamId, int64_t sampleRate, int64_t channels) const;
  std::optional<ASRAdvancedConfig> adjustedAdvancedConfig(const ASRAdvancedConfig& record,
                                                          const std::string& language) const;
  void clearSession(const std::string& streamId);

  SerialQueue queue_;
  const std::shared_ptr<UnifiedASREngine> engine_;
  const EngineType engineTypeValue_;
  const std::string defaultLanguage_;
  std::map<std::string, ASRAdvancedConfig> advancedConfigBySession_;
  std::map<std::string, EngineStreamConfig> streamConfigBySession_;
  std::map<std::string, GlobalASRConfig> globalConfigBySession_;
  std::set<std::string> finalizedSessions_;
};

// The platform recogniser for a locale, limited to 5 concurrent sessions, adapted with the
// locale's identifier as default language.
std::shared_ptr<UnifiedEngineAdapter> makeAppleSpeechEngine(asio::any_io_executor executor, const std::string& locale);

// The speech analyser, limited to 5 concurrent sessions, adapted with the locale's
// identifier as default language. This system's analyser runs on every supported
// version, so there is no version check.
std::shared_ptr<UnifiedEngineAdapter> makeSpeechAnalyzerEngine(asio::any_io_executor executor,
                                                               const std::string& locale);

}  // namespace parlix
