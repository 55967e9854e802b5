// The platform recogniser as a unified engine: sessions keyed by id, results handed back in
// batches, finalize answering complete, partial or failed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Foundation/SerialQueue.h"
#include "Tympan/Apple/SpeechRecognitionSession.h"
#include "Tympan/Core/SpeechRecognitionEngine.h"

namespace parlix {

// Created once by the engine coordination (wrapped in a UnifiedEngineAdapter) and kept for
// the life of the process; lives on its own queue. Public methods: any thread.
// At the session limit, sessions that are done or abandoned make room; live ones are
// never cancelled for a newcomer, which is refused instead.
class AppleSpeechAdapter : public UnifiedASREngine, public std::enable_shared_from_this<AppleSpeechAdapter> {
 public:
  static std::shared_ptr<AppleSpeechAdapter> make(asio::any_io_executor executor, std::string locale,
                                                  int maxConcurrentSessions,
                                                  SpeechRecognizerSource source = SpeechRecognizerSource::system(),
                                                  double evictionIdleSeconds = kEvictionIdleSeconds);

  EngineType engineType() const override { return EngineType::appleSpeech; }
  // A recogniser for the default locale exists, is available, and recognition is
  // authorised.
  awaitable<bool> isAvailable() override;
  // The locale is config.language; sample rate and channels are not read (audio is always
  // 16 kHz mono). Throws SharedError: streamAlreadyExists, asrEngineUnavailable (limit
  // reached with every session live), asrPermissionDenied, or the session's start error.
  awaitable<void> startSession(std::string sessionId, RecognitionConfig config) override;
  awaitable<std::vector<RecognitionResult>> pushAudio(std::string sessionId, std::vector<uint8_t> data) override;
  // Waits at most timeoutSeconds for the final result, then removes the session.
  awaitable<FinalizeResult> finalize(std::string sessionId, double timeoutSeconds) override;
  awaitable<void> cancel(std::string sessionId) override;
  awaitable<bool> checkAvailability() override { return isAvailable(); }

  // The number of live sessions. Any thread (blocks for a moment on the queue).
  size_t sessionCount() const;

  static constexpr double kEvictionIdleSeconds = 30;

 private:
  AppleSpeechAdapter(asio::any_io_executor executor, std::string locale, int maxConcurrentSessions,
                     SpeechRecognizerSource source, double evictionIdleSeconds);

  awaitable<void> doStartSession(std::string sessionId, RecognitionConfig config);
  awaitable<std::vector<RecognitionResult>> doPushAudio(std::string sessionId, std::vector<uint8_t> data);
  awaitable<FinalizeResult> doFinalize(std::string sessionId, double timeoutSeconds);
  awaitable<void> doCancel(std::string sessionId);
  void handleResult(const AsrResult& result);
  void cleanupSession(const std::string& sessionId);

  SerialQueue queue_;
  const std::string defaultLocale_;
  const int maxConcurrentSessions_;
  const SpeechRecognizerSource source_;
  const double evictionIdleSeconds_;
  std::map<std::string, std::shared_ptr<SpeechRecognitionSession>> sessions_;
  std::map<std::string, std::vector<RecognitionResult>> resultBuffers_;
};

}  // namespace parlix
