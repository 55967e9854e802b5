// One streaming recognition of one audio stream on the platform speech recogniser.
#include "Tympan/Apple/SpeechRecognitionSession.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "Shared/ASR/SonioxAdvancedOptions.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

platform::SpeechRecognitionTaskHint platformHint(AppleSpeechTaskHint hint) {
  switch (hint) {
    case AppleSpeechTaskHint::unspecified: return platform::SpeechRecognitionTaskHint::unspecified;
    case AppleSpeechTaskHint::dictation: return platform::SpeechRecognitionTaskHint::dictation;
    case AppleSpeechTaskHint::search: return platform::SpeechRecognitionTaskHint::search;
    case AppleSpeechTaskHint::confirmation: return platform::SpeechRecognitionTaskHint::confirmation;
  }
  return platform::SpeechRecognitionTaskHint::dictation;
}

std::string_view shortId(const std::string& id) { return std::string_view(id).substr(0, 8); }

}  // namespace

RecognitionResult SpeechRecognitionSession::recognitionResult(const AsrResult& result) {
  RecognitionResult out;
  out.id = Uuid::random();
  out.streamId = result.streamId;
  out.text = result.text;
  out.isFinal = !result.isPartial.value_or(false);
  out.engineType = EngineType::appleSpeech;
  out.confidence = result.confidence;
  out.timestamp = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (result.tMs) out.audioStartTime = static_cast<double>(*result.tMs) / 1000.0;
  return out;
}

bool SpeechRecognitionSession::isChineseLanguageIdentifier(std::string_view identifier) {
  std::string lowered(identifier);
  for (char& c : lowered) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto start = lowered.find_first_not_of('-');
  std::string first = lowered;
  if (start != std::string::npos) first = lowered.substr(start, lowered.find('-', start) - start);
  return first == "zh" || first == "yue" || first == "wuu";
}

SpeechRecognitionSession::RequestSettings SpeechRecognitionSession::configureRequest(
    const std::optional<AppleSpeechAdvancedOptions>& options, bool prefersOnDevice, bool supportsOnDevice,
    const std::string& localeIdentifier) {
  RequestSettings settings;
  const auto required = options ? options->requiresOnDeviceRecognition : std::nullopt;
  if (!required) {
    settings.requiresOnDeviceRecognition = prefersOnDevice && supportsOnDevice;
  } else if (*required) {
    if (!supportsOnDevice) {
      throw SharedError::asrEngineUnavailable("On-device speech recognition is unavailable for locale: " +
                                              localeIdentifier);
    }
    settings.requiresOnDeviceRecognition = true;
  } else {
    settings.requiresOnDeviceRecognition = false;
  }
  settings.taskHint = options && options->taskHint ? *options->taskHint : AppleSpeechTaskHint::dictation;
  settings.addsPunctuation = !options || !options->addsPunctuation || *options->addsPunctuation;
  if (options && options->contextualStrings) {
    settings.contextualStrings = SonioxAdvancedOptions::normalizeTerms(*options->contextualStrings);
    if (settings.contextualStrings.size() > kMaxContextualStrings) settings.contextualStrings.resize(kMaxContextualStrings);
  }
  return settings;
}

std::shared_ptr<SpeechRecognitionSession> SpeechRecognitionSession::make(
    asio::any_io_executor executor, std::string streamId, std::string localeIdentifier,
    std::optional<AppleSpeechAdvancedOptions> advancedOptions, SpeechRecognizerSource source) {
  return std::shared_ptr<SpeechRecognitionSession>(new SpeechRecognitionSession(
      std::move(executor), std::move(streamId), std::move(localeIdentifier), std::move(advancedOptions),
      std::move(source)));
}

SpeechRecognitionSession::SpeechRecognitionSession(asio::any_io_executor executor, std::string streamId,
                                                   std::string localeIdentifier,
                                                   std::optional<AppleSpeechAdvancedOptions> advancedOptions,
                                                   SpeechRecognizerSource source)
    : queue_(std::move(executor), "com.tovan.parlix.asr.speech-recognition-session"),
      streamId_(std::move(streamId)),
      localeIdentifier_(std::move(localeIdentifier)),
      prefersOnDevice_(!isChineseLanguageIdentifier(localeIdentifier_)),
      advancedOptions_(std::move(advancedOptions)),
      source_(std::move(source)) {}

awaitable<void> SpeechRecognitionSession::start(ResultCallback resultCallback) {
  auto body = [](std::shared_ptr<SpeechRecognitionSession> self, ResultCallback callback) -> awaitable<void> {
    self->startOnQueue(std::move(callback));
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(resultCallback)));
}

void SpeechRecognitionSession::startOnQueue(ResultCallback resultCallback) {
  if (isActive_) throw SharedError::streamAlreadyExists(streamId_);
  const auto status = source_.authorizationStatus();
  if (status != platform::SpeechAuthorizationStatus::authorized) {
    throw SharedError::asrPermissionDenied(
        fmt::format("Speech recognition not authorized: {}", static_cast<int>(status)));
  }
  auto recognizer = source_.makeRecognizer(localeIdentifier_);
  if (!recognizer) {
    throw SharedError::asrEngineUnavailable("SFSpeechRecognizer not available for locale: " + localeIdentifier_);
  }
  if (!recognizer->isAvailable()) {
    throw SharedError::asrEngineUnavailable("SFSpeechRecognizer not available (may require network)");
  }
  recognizer_ = recognizer;
  resultCallback_ = std::move(resultCallback);

  const auto settings =
      configureRequest(advancedOptions_, prefersOnDevice_, recognizer->supportsOnDeviceRecognition(), localeIdentifier_);
  auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
  request->shouldReportPartialResults = true;
  request->requiresOnDeviceRecognition = settings.requiresOnDeviceRecognition;
  request->taskHint = platformHint(settings.taskHint);
  request->addsPunctuation = settings.addsPunctuation;
  request->contextualStrings = settings.contextualStrings;

  // The recogniser calls back on its own thread; every update hops onto the queue, in
  // order, and is dropped once the session is gone.
  auto handler = [weak = weak_from_this(), queue = queue_](
                     const std::optional<platform::SpeechRecognitionResult>& result,
                     const std::optional<platform::SpeechError>& error) {
    std::optional<std::string> text;
    if (result) text = result->bestTranscription.formattedString;
    const bool isFinal = result && result->isFinal;
    std::optional<std::string> errorDescription;
    if (error) errorDescription = error->what();
    queue.post([weak, text = std::move(text), isFinal, errorDescription = std::move(errorDescription)] {
      if (auto self = weak.lock()) self->handleRecognitionUpdate(text, isFinal, errorDescription);
    });
  };
  recognitionRequest_ = request;
  recognitionTask_ = recognizer->recognitionTask(request, std::move(handler));
  isActive_ = true;
  AppLogger::asr().info(fmt::format(
      "Speech recognition session started: {}, locale: {}, onDevice: {}, contextualStringsCount: {}", streamId_,
      localeIdentifier_, request->requiresOnDeviceRecognition, request->contextualStrings.size()));
}

awaitable<void> SpeechRecognitionSession::appendAudio(platform::PcmBuffer buffer) {
  auto self = shared_from_this();
  auto body = [](std::shared_ptr<SpeechRecognitionSession> self, platform::PcmBuffer buffer) -> awaitable<void> {
    if (!self->isActive_) throw SharedError::streamInvalidState("Session not active");
    if (!self->recognitionRequest_) throw SharedError::streamInvalidState("Recognition request not initialized");
    try {
      self->recognitionRequest_->append(buffer);
    } catch (const platform::SpeechError& error) {
      if (error.code() == platform::SpeechError::Code::invalidAudio) throw SharedError::audioInvalidFormat(error.what());
      throw SharedError::streamInvalidState(error.what());
    }
    self->lastResultTime_ = std::chrono::steady_clock::now();
    AppLogger::asr().debug(fmt::format("Audio appended: {} frames", buffer.frameLength()));
    co_return;
  };
  return onQueue(queue_, body(std::move(self), std::move(buffer)));
}

awaitable<void> SpeechRecognitionSession::finish() {
  auto body = [](std::shared_ptr<SpeechRecognitionSession> self) -> awaitable<void> {
    if (!self->isActive_) co_return;
    if (self->recognitionRequest_) self->recognitionRequest_->endAudio();
    self->isActive_ = false;
    AppLogger::asr().info("Speech recognition session finishing: " + self->streamId_);
  };
  return onQueue(queue_, body(shared_from_this()));
}

awaitable<void> SpeechRecognitionSession::cancel() {
  auto body = [](std::shared_ptr<SpeechRecognitionSession> self) -> awaitable<void> {
    if (self->recognitionTask_) self->recognitionTask_->cancel();
    self->recognitionTask_.reset();
    self->recognitionRequest_.reset();
    self->isActive_ = false;
    self->failFinalWaiter(FinalWaitFailure::cancelled, "cancelled");
    AppLogger::asr().info("Speech recognition session cancelled: " + self->streamId_);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this()));
}

void SpeechRecognitionSession::handleRecognitionUpdate(const std::optional<std::string>& text, bool isFinal,
                                                       const std::optional<std::string>& errorDescription) {
  if (errorDescription) {
    AppLogger::asr().error("Recognition error: " + *errorDescription);
    finalError_.emplace(FinalWaitFailure::recognitionFailed, *errorDescription);
    failFinalWaiter(FinalWaitFailure::recognitionFailed, *errorDescription);
    return;
  }
  if (!text) return;
  AsrResult result;
  result.streamId = streamId_;
  result.text = *text;
  result.isPartial = !isFinal;
  result.confidence = kResultConfidence;
  if (resultCallback_) resultCallback_(result);
  lastResultTime_ = std::chrono::steady_clock::now();
  if (isFinal) {
    AppLogger::asr().notice(fmt::format("Final result: '{}'", UnicodeText::prefix(*text, 50)));
    finalReceived_ = true;
    resumeFinalWaiter();
  } else {
    AppLogger::asr().debug(fmt::format("Partial result: '{}'", UnicodeText::prefix(*text, 30)));
  }
}

awaitable<bool> SpeechRecognitionSession::awaitFinalOrTimeout(double timeoutSeconds) {
  auto body = [](std::shared_ptr<SpeechRecognitionSession> self, double timeoutSeconds) -> awaitable<bool> {
    if (self->finalReceived_) co_return true;
    if (self->finalError_) co_return false;
    if (!self->recognitionTask_ && !self->isActive_) co_return false;
    if (self->finalWaiter_) {
      AppLogger::asr().warning("⚠️ awaitFinalOrTimeout called while another waiter is active: " +
                               std::string(shortId(self->streamId_)));
      co_return false;
    }
    auto waiter = std::make_shared<OnceBox<void>>();
    self->finalWaiter_ = waiter;
    auto timer = self->queue_.asyncAfter(
        durationFromSeconds(timeoutSeconds), [weak = self->weak_from_this()] {
          if (auto session = weak.lock()) session->finalWaitTimedOut();
        });
    bool received = false;
    try {
      co_await waiter->wait();
      received = true;
    } catch (...) {
      // A failure reason, or the caller's own cancellation: no final result either way.
      if (self->finalWaiter_ == waiter) self->finalWaiter_.reset();
    }
    timer->cancel();
    co_return received;
  };
  return onQueue(queue_, body(shared_from_this(), timeoutSeconds));
}

void SpeechRecognitionSession::resumeFinalWaiter() {
  if (auto waiter = std::exchange(finalWaiter_, nullptr)) waiter->resume();
}

void SpeechRecognitionSession::failFinalWaiter(FinalWaitFailure failure, const std::string& description) {
  if (auto waiter = std::exchange(finalWaiter_, nullptr)) {
    waiter->fail(std::make_exception_ptr(FinalWaitError(failure, description)));
  }
}

void SpeechRecognitionSession::finalWaitTimedOut() { failFinalWaiter(FinalWaitFailure::timeout, "timeout"); }

double SpeechRecognitionSession::secondsSince(std::chrono::steady_clock::time_point then) const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
}

awaitable<bool> SpeechRecognitionSession::isStale(double thresholdSeconds) {
  auto body = [](std::shared_ptr<SpeechRecognitionSession> self, double threshold) -> awaitable<bool> {
    co_return self->lastResultTime_ && self->secondsSince(*self->lastResultTime_) > threshold;
  };
  return onQueue(queue_, body(shared_from_this(), thresholdSeconds));
}

awaitable<bool> SpeechRecognitionSession::isEvictable(double idleSeconds) {
  auto body = [](std::shared_ptr<SpeechRecognitionSession> self, double idle) -> awaitable<bool> {
    if (!self->isActive_ || self->finalReceived_ || self->finalError_) co_return true;
    co_return self->secondsSince(self->lastResultTime_.value_or(self->createdAt_)) > idle;
  };
  return onQueue(queue_, body(shared_from_this(), idleSeconds));
}

}  // namespace parlix
