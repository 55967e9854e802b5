// The speech analyser as a unified engine: one analyser session per session id, the
// locale's model checked before a start, finalize answering complete, partial or failed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Foundation/SerialQueue.h"
#include "Tympan/Apple/SpeechAnalyzerSession.h"
#include "Tympan/Core/SpeechRecognitionEngine.h"

namespace parlix {

// Created once by the engine coordination (wrapped in a UnifiedEngineAdapter) and kept for
// the life of the process; lives on its own queue. Public methods: any thread.
// At the session limit, sessions that are done or abandoned make room; live ones are
// never cancelled for a newcomer, which is refused instead.
class SpeechAnalyzerAdapter : public UnifiedASREngine, public std::enable_shared_from_this<SpeechAnalyzerAdapter> {
 public:
  static std::shared_ptr<SpeechAnalyzerAdapter> make(asio::any_io_executor executor, int maxConcurrentSessions,
                                                     SpeechAnalyzerSource source = SpeechAnalyzerSource::system(),
                                                     double evictionIdleSeconds = kEvictionIdleSeconds);

  EngineType engineType() const override { return EngineType::speechAnalyzer; }
  // The transcriber supports at least one locale.
  awaitable<bool> isAvailable() override;
  // Returns at once for a live id. Throws SharedError asrEngineUnavailable (locale not
  // supported, model not installed, limit reached with every session live), or the
  // session's start error.
  awaitable<void> startSession(std::string sessionId, RecognitionConfig config) override;
  awaitable<std::vector<RecognitionResult>> pushAudio(std::string sessionId, std::vector<uint8_t> data) override;
  // The time-out is not used: the session bounds its own wait.
  awaitable<FinalizeResult> finalize(std::string sessionId, double timeoutSeconds) override;
  awaitable<void> cancel(std::string sessionId) override;
  awaitable<bool> checkAvailability() override { return isAvailable(); }

  // Makes sure the locale's model is on the machine, installing it when the system can.
  awaitable<void> ensureModelInstalled(std::string localeIdentifier);

  size_t sessionCount() const;  // Any thread (blocks for a moment on the queue).

  static constexpr double kEvictionIdleSeconds = 30;
  static constexpr std::chrono::milliseconds kProgressInterval{500};

 private:
  SpeechAnalyzerAdapter(asio::any_io_executor executor, int maxConcurrentSessions, SpeechAnalyzerSource source,
                        double evictionIdleSeconds);

  awaitable<void> doStartSession(std::string sessionId, RecognitionConfig config);
  awaitable<FinalizeResult> doFinalize(std::string sessionId);

  SerialQueue queue_;
  const int maxConcurrentSessions_;
  const SpeechAnalyzerSource source_;
  const double evictionIdleSeconds_;
  std::map<std::string, std::shared_ptr<SpeechAnalyzerSession>> sessions_;
};

}  // namespace parlix
