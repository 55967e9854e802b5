// The speech service's single-engine path on the platform recogniser: one recognition
// session per stream, results collected between chunks.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/AppleSpeechAdvancedOptions.h"
#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Wire/RecognitionResult.h"
#include "Tympan/Apple/SpeechRecognitionSession.h"

namespace parlix {

// Owned by the speech service for its lifetime; lives on its own queue. Public methods:
// any thread. Sessions deliver results through short hops onto this queue; a call
// returns what arrived since the previous call of its stream.
// At the session limit, sessions that are done or abandoned make room; live ones are
// never cancelled for a newcomer, which is refused instead.
class AppleSpeechEngine : public std::enable_shared_from_this<AppleSpeechEngine> {
 public:
  static std::shared_ptr<AppleSpeechEngine> make(asio::any_io_executor executor, std::string defaultLocale,
                                                 int maxConcurrentSessions,
                                                 SpeechRecognizerSource source = SpeechRecognizerSource::system(),
                                                 double evictionIdleSeconds = kEvictionIdleSeconds);

  // Throws SharedError: streamAlreadyExists, asrEngineUnavailable (limit reached with
  // every session live), asrPermissionDenied, and the session's own start errors.
  awaitable<void> startSession(std::string streamId, std::string locale,
                               std::optional<AppleSpeechAdvancedOptions> advancedOptions);
  // Opens the stream's session on its first chunk. pcmData: 16 kHz mono 16-bit PCM.
  awaitable<std::vector<RecognitionResult>> processAudio(std::string streamId, std::vector<uint8_t> pcmData,
                                                         std::string locale,
                                                         std::optional<AppleSpeechAdvancedOptions> advancedOptions);
  // Ends the audio, waits a 400 ms grace and returns the rest; empty for a stream that
  // is gone. Never throws.
  awaitable<std::vector<RecognitionResult>> finalizeSession(std::string streamId);
  // Throws SharedError::streamNotFound for a stream without a session.
  awaitable<void> cancelSession(std::string streamId);
  // Cancels every session idle for more than `seconds`.
  awaitable<void> cleanupStaleSessions(double seconds);
  // Processes a chunk (when not empty) and, on the last one, ends the stream.
  awaitable<std::vector<AsrResult>> recognize(std::string streamId, std::vector<uint8_t> pcmData, bool isLast,
                                              std::string locale,
                                              std::optional<AppleSpeechAdvancedOptions> advancedOptions);
  // Ends the audio, waits a 300 ms grace and returns the rest. Throws
  // SharedError::streamNotFound, or the cancellation of the waiting caller.
  awaitable<std::vector<RecognitionResult>> finalizeAndDrain(std::string streamId);

  // The number of open sessions. Any thread (blocks for a moment on the queue).
  size_t sessionCount() const;

  // A session with nothing for this long counts as abandoned when the limit is reached
  // (the last argument of make).
  static constexpr double kEvictionIdleSeconds = 30;
  static constexpr std::chrono::milliseconds kFinalizeGrace{400};
  static constexpr std::chrono::milliseconds kDrainGrace{300};

 private:
  AppleSpeechEngine(asio::any_io_executor executor, std::string defaultLocale, int maxConcurrentSessions,
                    SpeechRecognizerSource source, double evictionIdleSeconds);

  awaitable<void> doStartSession(std::string streamId, std::string locale,
                                 std::optional<AppleSpeechAdvancedOptions> advancedOptions);
  awaitable<std::vector<RecognitionResult>> doProcessAudio(std::string streamId, std::vector<uint8_t> pcmData,
                                                           std::string locale,
                                                           std::optional<AppleSpeechAdvancedOptions> advancedOptions);
  awaitable<std::vector<RecognitionResult>> doFinalizeAndDrain(std::string streamId);
  awaitable<void> doCancelSession(std::string streamId);
  void bufferResult(const AsrResult& result);
  RecognitionResult makeRecognitionResult(const AsrResult& result) const;
  std::vector<RecognitionResult> takeBuffered(const std::string& streamId);
  void cleanupSession(const std::string& streamId);

  SerialQueue queue_;
  const std::string defaultLocale_;
  const int maxConcurrentSessions_;
  const SpeechRecognizerSource source_;
  const double evictionIdleSeconds_;
  std::map<std::string, std::shared_ptr<SpeechRecognitionSession>> sessions_;
  std::map<std::string, std::vector<AsrResult>> resultBuffer_;
};

}  // namespace parlix
