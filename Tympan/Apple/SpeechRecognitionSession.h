// One streaming recognition of one audio stream on the platform speech recogniser.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Speech/SpeechRecognizer.h"
#include "Shared/ASR/AppleSpeechAdvancedOptions.h"
#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Wire/RecognitionResult.h"
#include "Tympan/Apple/SpeechRecognizerSource.h"

namespace parlix {

// Owned by one engine (AppleSpeechEngine or AppleSpeechAdapter) per stream; lives on its
// own queue. Public methods: any thread. Calling order: start once, appendAudio any number
// of times, then finish and awaitFinalOrTimeout, or cancel.
// Recognition runs on the recogniser's own thread; its results hop onto the queue in order,
// and every one goes to the result callback, on the queue. Dropping the session stops
// the recognition.
class SpeechRecognitionSession : public std::enable_shared_from_this<SpeechRecognitionSession> {
 public:
  enum class FinalWaitFailure { recognitionFailed, timeout, cancelled };
  // What ends a final wait without a final result; it never leaves the session.
  struct FinalWaitError : Error {
    FinalWaitError(FinalWaitFailure failure, const std::string& description)
        : Error(description), failure(failure) {}
    FinalWaitFailure failure;
  };

  using ResultCallback = std::function<void(const AsrResult&)>;

  // The request settings the session derives from the options (see configureRequest).
  struct RequestSettings {
    bool requiresOnDeviceRecognition = false;
    AppleSpeechTaskHint taskHint = AppleSpeechTaskHint::dictation;
    bool addsPunctuation = true;
    std::vector<std::string> contextualStrings;
    bool operator==(const RequestSettings&) const = default;
  };

  static std::shared_ptr<SpeechRecognitionSession> make(asio::any_io_executor executor, std::string streamId,
                                                        std::string localeIdentifier,
                                                        std::optional<AppleSpeechAdvancedOptions> advancedOptions,
                                                        SpeechRecognizerSource source = SpeechRecognizerSource::system());

  const std::string& streamId() const { return streamId_; }
  const std::string& localeIdentifier() const { return localeIdentifier_; }
  bool prefersOnDevice() const { return prefersOnDevice_; }

  // Throws SharedError: streamAlreadyExists, asrPermissionDenied, asrEngineUnavailable.
  awaitable<void> start(ResultCallback resultCallback);
  // Throws SharedError streamInvalidState, or audioInvalidFormat for audio the recogniser
  // cannot take.
  awaitable<void> appendAudio(platform::PcmBuffer buffer);
  // Ends the audio; results, the final one included, keep arriving.
  awaitable<void> finish();
  awaitable<void> cancel();
  // True once the final result has arrived; false on time-out, recognition failure,
  // cancellation, or a second concurrent wait. Never throws.
  awaitable<bool> awaitFinalOrTimeout(double timeoutSeconds);
  // More than `thresholdSeconds` since the last audio or result; false before any.
  awaitable<bool> isStale(double thresholdSeconds);
  // Whether a full engine may take this session's place: it no longer takes audio, it
  // has its final result or a recognition error, or nothing (audio, result, or the start
  // itself when nothing came since) happened for `idleSeconds`.
  awaitable<bool> isEvictable(double idleSeconds);

  // One update of the recogniser. On queue.
  void handleRecognitionUpdate(const std::optional<std::string>& text, bool isFinal,
                               const std::optional<std::string>& errorDescription);

  // The zh, yue and wuu languages, in any spelling of the identifier.
  static bool isChineseLanguageIdentifier(std::string_view identifier);
  // The request's settings for these options; throws SharedError::asrEngineUnavailable when
  // the options require on-device recognition the recogniser does not offer.
  static RequestSettings configureRequest(const std::optional<AppleSpeechAdvancedOptions>& options,
                                          bool prefersOnDevice, bool supportsOnDevice,
                                          const std::string& localeIdentifier);

  // A delivered result as the engines buffer it: a new id, final unless marked partial,
  // the platform recogniser's engine type, tMs as the audio start, stamped now.
  static RecognitionResult recognitionResult(const AsrResult& result);

  static constexpr double kResultConfidence = 0.8;
  static constexpr size_t kMaxContextualStrings = 100;

 private:
  SpeechRecognitionSession(asio::any_io_executor executor, std::string streamId, std::string localeIdentifier,
                           std::optional<AppleSpeechAdvancedOptions> advancedOptions, SpeechRecognizerSource source);

  void startOnQueue(ResultCallback resultCallback);
  void resumeFinalWaiter();
  void failFinalWaiter(FinalWaitFailure failure, const std::string& description);
  void finalWaitTimedOut();
  double secondsSince(std::chrono::steady_clock::time_point then) const;

  SerialQueue queue_;
  const std::string streamId_;
  const std::string localeIdentifier_;
  const bool prefersOnDevice_;
  const std::optional<AppleSpeechAdvancedOptions> advancedOptions_;
  const SpeechRecognizerSource source_;
  const std::chrono::steady_clock::time_point createdAt_ = std::chrono::steady_clock::now();

  std::shared_ptr<platform::SpeechRecognizer> recognizer_;
  std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> recognitionRequest_;
  std::shared_ptr<platform::SpeechRecognitionTask> recognitionTask_;
  ResultCallback resultCallback_;
  bool isActive_ = false;
  std::optional<std::chrono::steady_clock::time_point> lastResultTime_;
  bool finalReceived_ = false;
  std::optional<FinalWaitError> finalError_;
  std::shared_ptr<OnceBox<void>> finalWaiter_;
};

}  // namespace parlix
