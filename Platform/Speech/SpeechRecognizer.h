// The speech recogniser: streaming recognition of one locale on this machine, fed with
// audio buffers through a request and reporting through a task's result handler.
//
//   auto recognizer = SpeechRecognizer::make("en-US");          // nullptr: no model
//   auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
//   auto task = recognizer->recognitionTask(request, [](auto result, auto error) { ... });
//   request->append(buffer); ...; request->endAudio();          // a final result follows
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Speech/PcmBuffer.h"
#include "Platform/Speech/SpeechError.h"
#include "Platform/Speech/SpeechModelCatalog.h"

namespace parlix::platform {

class DecodingWorker;

enum class SpeechAuthorizationStatus : int { notDetermined = 0, denied = 1, restricted = 2, authorized = 3 };

enum class SpeechRecognitionTaskHint { unspecified, dictation, search, confirmation };

// What the caller wants of one recognition. Settings are read when the task starts;
// audio may be appended before or after. Any thread.
class SpeechAudioBufferRecognitionRequest {
 public:
  bool shouldReportPartialResults = true;
  // Always met: every model runs on this machine.
  bool requiresOnDeviceRecognition = false;
  // Kept for the caller; the decoder has no use for it.
  SpeechRecognitionTaskHint taskHint = SpeechRecognitionTaskHint::dictation;
  // Sentence case and a full stop at the end of each pause-delimited segment.
  bool addsPunctuation = false;
  // Kept for the caller; the decoder's language model cannot be biased towards them.
  std::vector<std::string> contextualStrings;

  // Takes 16 kHz audio of any channel count (mixed down to mono). Throws SpeechError
  // invalidAudio for another sample rate and invalidState after endAudio().
  void append(const PcmBuffer& buffer);
  void endAudio();

 private:
  friend class SpeechRecognizer;
  void attach(std::shared_ptr<DecodingWorker> worker);

  std::mutex mutex_;
  std::vector<std::vector<int16_t>> early_;  // appended before a task took the request
  bool ended_ = false;
  std::shared_ptr<DecodingWorker> worker_;
};

struct SpeechTranscriptionSegment {
  std::string substring;
  double timestamp = 0;  // seconds from the start of the audio
  double duration = 0;
};

struct SpeechTranscription {
  std::string formattedString;
  std::vector<SpeechTranscriptionSegment> segments;  // one per word
};

struct SpeechRecognitionResult {
  SpeechTranscription bestTranscription;
  bool isFinal = false;
};

// Called on the task's own thread, one call at a time: a result (partial ones while audio
// arrives, then one final) or an error, never both. After a final result or an error
// there are no more calls.
using SpeechRecognitionResultHandler =
    std::function<void(const std::optional<SpeechRecognitionResult>&, const std::optional<SpeechError>&)>;

// Handle of a running recognition. Any thread.
class SpeechRecognitionTask {
 public:
  explicit SpeechRecognitionTask(std::shared_ptr<DecodingWorker> worker) : worker_(std::move(worker)) {}
  // Stops recognition; the handler is not called once this returns. Dropping the last
  // handle cancels too.
  void cancel();
  ~SpeechRecognitionTask();

 private:
  std::shared_ptr<DecodingWorker> worker_;
};

// Immutable; any thread.
class SpeechRecognizer {
 public:
  // There is no speech permission on this system.
  static SpeechAuthorizationStatus authorizationStatus() { return SpeechAuthorizationStatus::authorized; }

  // A recogniser for a locale with a known model (installed or not), else nullptr.
  // `grammar`: JSGF text; decoding then picks only sentences of that grammar.
  static std::shared_ptr<SpeechRecognizer> make(std::string_view localeIdentifier,
                                                std::optional<std::string> grammar = std::nullopt);

  const std::string& localeIdentifier() const { return model_.localeIdentifier; }
  // The model is installed now.
  bool isAvailable() const { return model_.isInstalled(); }
  bool supportsOnDeviceRecognition() const { return true; }

  // Starts recognising the request's audio. An unavailable model is reported through
  // the handler, as SpeechError modelNotInstalled.
  std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRecognitionRequest> request,
                                                         SpeechRecognitionResultHandler handler) const;

  SpeechRecognizer(SpeechModel model, std::optional<std::string> grammar)
      : model_(std::move(model)), grammar_(std::move(grammar)) {}

 private:
  SpeechModel model_;
  std::optional<std::string> grammar_;
};

}  // namespace parlix::platform
