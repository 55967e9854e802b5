// AudioRecorder: warm-up, the start with its engine attempts, the two stops, clean-up and
// the hand-over of chunks. Routes and device changes are in AudioRecorderRoute.cpp, the
// recording buffer and exports in AudioRecorderBuffer.cpp.
#include "Parlix/Speech/AudioRecorder.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cmath>

#include "Parlix/Speech/RecorderError.h"
#include "Platform/Audio/AudioError.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Foundation/Offload.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// The warm-up in flight, and whoever waits for it.
struct AudioRecorder::Warmup {
  std::vector<std::shared_ptr<OnceBox<void>>> waiters;
};

namespace {

using namespace std::chrono_literals;

constexpr int kEngineAttempts = 3;
constexpr auto kAttemptPause = 30ms;
constexpr auto kWarmupRun = 150ms;
constexpr std::size_t kEngineFramesPerBuffer = 512;

std::exception_ptr cancellationError() {
  return std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
}

std::optional<RecorderError::Case> recorderError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const RecorderError& e) {
    return e.errorCase();
  } catch (...) {
    return std::nullopt;
  }
}

// Waits on the caller's executor; a cancelled wait counts as finished.
awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(use_awaitable));
}

// The default input and its format, asked of the sound server (audio-engine queue).
struct DefaultInput {
  std::optional<std::string> name;
  int sampleRate = 0;
  int channels = 0;
};

DefaultInput defaultInput(platform::AudioSystem& system) {
  DefaultInput input;
  input.name = system.defaultSourceName();
  if (!input.name) return input;
  for (const auto& source : system.sources()) {
    if (source.name == *input.name) {
      input.sampleRate = source.sampleRate;
      input.channels = source.channels;
      break;
    }
  }
  return input;
}

}  // namespace

std::shared_ptr<AudioRecorder> AudioRecorder::make(std::shared_ptr<AudioServices> services,
                                                   asio::any_io_executor mainExecutor) {
  return std::shared_ptr<AudioRecorder>(new AudioRecorder(std::move(services), std::move(mainExecutor)));
}

std::shared_ptr<AudioRecorder> AudioRecorder::make() { return make(AudioServices::shared(), MainActor::executor()); }

AudioRecorder::AudioRecorder(std::shared_ptr<AudioServices> services, asio::any_io_executor mainExecutor)
    : services_(std::move(services)), main_(std::move(mainExecutor)) {
  AppLogger::audio().info("AudioRecorder initialized");
}

AudioRecorder::~AudioRecorder() { abandonCapture(); }

void AudioRecorder::mark(std::string_view name) {
  if (onTimingMark_) onTimingMark_(name);
}

awaitable<void> AudioRecorder::checkGeneration(uint64_t generation) {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (recordingGeneration_ != generation || state.cancelled() != asio::cancellation_type::none) {
    std::rethrow_exception(cancellationError());
  }
}

// ----- warm-up

awaitable<void> AudioRecorder::warmUp() {
  if (hasWarmedUp_) co_return;
  if (warmupTask_) {
    auto waiter = std::make_shared<OnceBox<void>>();
    warmupTask_->waiters.push_back(waiter);
    co_await waiter->wait();
    co_return;
  }
  auto task = std::make_shared<Warmup>();
  warmupTask_ = task;
  std::weak_ptr<AudioRecorder> weak = weak_from_this();
  try {
    co_await performWarmup();
  } catch (const std::exception& error) {
    AppLogger::audio().warning(std::string("AudioRecorder warmup skipped: ") + error.what());
  }
  // The recorder may be gone; the waiters are woken either way.
  if (auto self = weak.lock(); self && self->warmupTask_ == task) self->warmupTask_.reset();
  for (auto& waiter : task->waiters) waiter->resume();
}

awaitable<void> AudioRecorder::performWarmup() {
  // Work on the engine queue holds the sound system, never the services that own the queue.
  auto system = services_->systemPointer();
  auto hasMicrophone = [system] {
    try {
      for (const auto& source : system->sources()) {
        if (!source.isMonitor) return true;
      }
    } catch (const platform::AudioError&) {
    }
    return false;
  };
  const bool authorized = co_await offload(services_->engineQueue().executor(), std::move(hasMicrophone));
  if (!authorized) {
    AppLogger::audio().info("Warmup skipped: microphone not authorized");
    co_return;
  }
  auto startEngine = [system]() -> std::shared_ptr<platform::CaptureStream> {
    const DefaultInput input = defaultInput(*system);
    if (!input.name || input.sampleRate <= 0 || input.channels <= 0) {
      AppLogger::audio().warning("Warmup skipped: input device unavailable");
      return nullptr;
    }
    platform::CaptureOptions options;
    options.format = {platform::SampleType::float32, input.sampleRate, input.channels};
    options.framesPerBuffer = kEngineFramesPerBuffer;
    std::shared_ptr<platform::CaptureStream> stream = system->makeCaptureStream(options, platform::CaptureHandlers{});
    try {
      stream->start();
    } catch (const platform::AudioError& error) {
      AppLogger::audio().warning(std::string("AudioRecorder warmup skipped: ") + error.what());
      stream->stop();
      return nullptr;
    }
    return stream;
  };
  std::shared_ptr<platform::CaptureStream> engine =
      co_await offload(services_->engineQueue().executor(), std::move(startEngine));
  if (!engine) co_return;
  co_await pause(kWarmupRun);
  hasWarmedUp_ = true;
  AppLogger::audio().info("AudioRecorder warmup completed");
  services_->engineQueue().post([engine] { engine->stop(); });
}

// ----- start

awaitable<bool> AudioRecorder::ensureMicrophoneAccess() {
  auto work = [system = services_->systemPointer()]() -> std::optional<bool> {
    try {
      for (const auto& source : system->sources()) {
        if (!source.isMonitor) return true;
      }
      return false;
    } catch (const platform::AudioError&) {
      return std::nullopt;
    }
  };
  std::optional<bool> granted = co_await offload(services_->engineQueue().executor(), std::move(work));
  if (!granted) throw RecorderError::audioEngineNotAvailable();
  if (!*granted) AppLogger::audio().info("Microphone access not granted: status=denied/restricted");
  co_return *granted;
}

awaitable<void> AudioRecorder::startRecording(bool bufferAudio, std::optional<AudioInputRoute> route) {
  if (isRecording_) throw RecorderError::alreadyRecording();
  const uint64_t generation = ++recordingGeneration_;
  co_await checkGeneration(generation);
  if (audioEngine_ || deviceCapture_ || audioConversionSession_) {
    AppLogger::audio().warning("⚠️ [FORCE CLEANUP] 清理残留的音频引擎");
    forceCleanup();
  }
  setBufferingEnabled(bufferAudio);
  const bool granted = co_await ensureMicrophoneAccess();
  co_await checkGeneration(generation);
  if (!granted) throw RecorderError::microphonePermissionDenied();
  if (route && route->kind == AudioInputRoute::Kind::manual) {
    co_await startDeviceCaptureRecording(*route, generation);
    co_return;
  }

  for (int attempt = 1;; ++attempt) {
    const std::exception_ptr error = co_await tryEngineStart(attempt, generation);
    if (!error) co_return;
    if (isCancellation(error)) std::rethrow_exception(cancellationError());
    const auto recorderCase = recorderError(error);
    bool giveUp = recorderCase.has_value();
    if (!giveUp) {
      AppLogger::audio().warning(fmt::format("Audio engine start failed (attempt {}): {}", attempt, describe(error)));
      giveUp = attempt == kEngineAttempts;
    }
    if (giveUp) {
      if (recorderCase == RecorderError::Case::noInputDeviceAvailable) std::rethrow_exception(error);
      throw RecorderError::recordingFailed("Failed to start audio engine: " + describe(error));
    }
    // The next attempt's generation check ends the start when it was overtaken meanwhile.
    co_await pause(kAttemptPause);
  }
}

awaitable<std::exception_ptr> AudioRecorder::tryEngineStart(int attempt, uint64_t generation) {
  std::exception_ptr error;
  std::optional<EngineStart> prepared;
  try {
    co_await checkGeneration(generation);
    mark("audio_engine_start_begin");
    prepared = co_await prepareEngine(attempt);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_return error;

  try {
    co_await checkGeneration(generation);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    co_await discardPreparedEngine(*prepared);
    co_return error;
  }

  audioEngine_ = prepared->engine;
  inputFormat_ = prepared->input;
  audioEngineID_ = prepared->engineID;
  audioConversionSession_ = prepared->conversionSession;
  try {
    co_await startPreparedEngine(*prepared);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    clearAttemptState(*prepared);
    co_return error;
  }

  try {
    co_await checkGeneration(generation);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    const bool stillCurrent = audioEngine_ == prepared->engine;
    clearAttemptState(*prepared);
    if (stillCurrent) co_await discardPreparedEngine(*prepared);
    co_return error;
  }

  mark("audio_engine_start_done");
  isRecording_ = true;
  hasDetectedAudio_ = false;
  installEngineConfigurationObserver(*prepared);
  AppLogger::audio().info("Recording started");
  observers_.notify();
  co_return nullptr;
}

awaitable<AudioRecorder::EngineStart> AudioRecorder::prepareEngine(int attempt) {
  auto system = services_->systemPointer();
  auto workers = services_->workers();
  const uint64_t engineID = ++nextEngineID_;
  std::weak_ptr<AudioRecorder> weak = weak_from_this();
  asio::any_io_executor main = main_;
  auto work = [system, workers, attempt, engineID, weak, main] {
    const DefaultInput input = defaultInput(*system);
    AppLogger::audio().info(fmt::format("Input format: {:.1f}Hz, {}ch (attempt {})",
                                        static_cast<double>(input.sampleRate), input.channels, attempt));
    if (!input.name || input.sampleRate <= 0 || input.channels <= 0) throw RecorderError::noInputDeviceAvailable();

    EngineStart prepared;
    prepared.engineID = engineID;
    prepared.inputDeviceUID = input.name;
    prepared.input = {platform::SampleType::float32, input.sampleRate, input.channels};
    prepared.conversionSession = PCMConversionSession::make(
        prepared.input, workers, main,
        [weak](const std::shared_ptr<PCMConversionSession>& session, std::span<const uint8_t> chunk) {
          if (auto self = weak.lock()) self->handleConvertedAudio(chunk, session);
        });
    if (!prepared.conversionSession) throw RecorderError::recordingFailed("Failed to create audio converter");

    platform::CaptureOptions options;
    options.format = prepared.input;
    options.framesPerBuffer = kEngineFramesPerBuffer;
    platform::CaptureHandlers handlers;
    handlers.onBuffer = [weak, session = prepared.conversionSession](std::span<const std::byte> buffer) {
      if (!weak.expired()) session->submit(buffer);
    };
    handlers.onEvent = [weak, main, engineID](platform::CaptureEvent event, const std::string&) {
      asio::post(main, [weak, engineID, event] {
        if (auto self = weak.lock()) self->engineEvent(engineID, event);
      });
    };
    prepared.engine = system->makeCaptureStream(std::move(options), std::move(handlers));
    return prepared;
  };
  co_return co_await offload(services_->engineQueue().executor(), std::move(work));
}

awaitable<void> AudioRecorder::startPreparedEngine(const EngineStart& engine) {
  auto work = [stream = engine.engine, session = engine.conversionSession] {
    try {
      stream->start();
    } catch (...) {
      stream->stop();
      session->cancel();
      throw;
    }
  };
  co_await offload(services_->engineQueue().executor(), std::move(work));
}

awaitable<void> AudioRecorder::discardPreparedEngine(const EngineStart& engine) {
  engine.conversionSession->cancel();
  auto work = [stream = engine.engine] { stream->stop(); };
  co_await offload(services_->engineQueue().executor(), std::move(work));
}

void AudioRecorder::clearAttemptState(const EngineStart& engine) {
  if (audioEngine_ == engine.engine) {
    audioEngine_.reset();
    inputFormat_.reset();
  }
  if (audioConversionSession_ == engine.conversionSession) audioConversionSession_.reset();
}

// ----- stop

void AudioRecorder::stopRecording() {
  ++recordingGeneration_;
  if (!isRecording_ && !audioEngine_ && !deviceCapture_ && !audioConversionSession_) return;
  abandonCapture();
  markStopped();
}

void AudioRecorder::abandonCapture() {
  if (audioConversionSession_) {
    audioConversionSession_->cancel();
    audioConversionSession_.reset();
  }
  if (audioEngine_ || deviceCapture_) {
    services_->engineQueue().post([engine = audioEngine_, capture = deviceCapture_] {
      if (engine) engine->stop();
      if (capture) capture->stopImmediately();
    });
  }
}

void AudioRecorder::clearCaptureState() {
  removeEngineConfigurationObserver();
  deviceCapture_.reset();
  audioEngine_.reset();
  inputFormat_.reset();
  isRecording_ = false;
  audioLevel_ = {};
}

awaitable<void> AudioRecorder::stopRecordingAndDrain() {
  if (!isRecording_) {
    stopRecording();
    co_return;
  }
  auto engine = std::move(audioEngine_);
  auto capture = std::move(deviceCapture_);
  auto session = audioConversionSession_;
  const uint64_t generation = recordingGeneration_;
  audioEngine_.reset();
  inputFormat_.reset();
  deviceCapture_.reset();

  if (engine || capture) {
    auto work = [engine, capture]() -> std::shared_ptr<CaptureDrain> {
      // The engine hands its last buffers to the session before it stops.
      if (engine) engine->finish();
      return capture ? capture->stopGracefully() : nullptr;
    };
    std::shared_ptr<CaptureDrain> drain = co_await offload(services_->engineQueue().executor(), std::move(work));
    if (drain) co_await drain->wait();
  }
  if (session) {
    co_await session->drain();
    session->cancel();
    if (audioConversionSession_ == session) audioConversionSession_.reset();
  }
  // A start that began meanwhile owns the fields now.
  if (recordingGeneration_ == generation) markStopped();
}

void AudioRecorder::forceCleanup() {
  abandonCapture();
  clearCaptureState();
  observers_.notify();
}

void AudioRecorder::markStopped() {
  clearCaptureState();
  if (!bufferingEnabled_) {
    AppLogger::audio().info("Recording stopped");
  } else {
    double seconds = 0;
    if (recordingStartTime_) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *recordingStartTime_).count();
    }
    AppLogger::audio().info(
        fmt::format("Recording stopped (buffered: {} bytes, duration: {:.2f}s)", buffer_.byteCount(), seconds));
  }
  observers_.notify();
}

// ----- hand-over

void AudioRecorder::handleConvertedAudio(std::span<const uint8_t> chunk,
                                         const std::shared_ptr<PCMConversionSession>& session) {
  if (session != audioConversionSession_ || chunk.empty()) return;
  updateAudioLevel(chunk);
  forwardAudio(chunk);
}

void AudioRecorder::handleCapturedAudio(std::vector<uint8_t> chunk, uint64_t generation) {
  if (generation != recordingGeneration_) return;
  updateAudioLevel(chunk);
  forwardAudio(chunk);
}

void AudioRecorder::updateAudioLevel(std::span<const uint8_t> chunk) {
  const std::size_t count = chunk.size() / 2;
  std::vector<float> samples(count);
  double sumSquares = 0;
  double peak = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto sample =
        static_cast<int16_t>(static_cast<uint16_t>(chunk[2 * i]) | (static_cast<uint16_t>(chunk[2 * i + 1]) << 8));
    const double value = sample / 32768.0;
    samples[i] = static_cast<float>(value);
    sumSquares += value * value;
    peak = std::max(peak, std::abs(value));
  }
  const double rms = count > 0 ? std::sqrt(sumSquares / static_cast<double>(count)) : 0;
  if (count == 0) peak = 0;
  auto scale = [](double value) { return std::clamp((20 * std::log10(std::max(value, 1e-10)) + 60) / 60, 0.0, 1.0); };
  audioLevel_ = {scale(rms), scale(peak), bandMeter_.process(samples)};
  if (!hasDetectedAudio_ && audioLevel_.average > 0.01) hasDetectedAudio_ = true;
  observers_.notify();
}

void AudioRecorder::forwardAudio(std::span<const uint8_t> chunk) {
  if (bufferingEnabled_) appendToRecordingBuffer(chunk);
  if (onAudioData_) onAudioData_(chunk, 16000, 1);
}

awaitable<void> AudioRecorder::deliverCaptured(std::weak_ptr<AudioRecorder> recorder, uint64_t generation,
                                               asio::any_io_executor mainExecutor, std::vector<uint8_t> chunk) {
  if (recorder.expired()) co_return;
  auto box = std::make_shared<OnceBox<void>>();
  asio::post(mainExecutor, [recorder, generation, chunk = std::move(chunk), box]() mutable {
    if (auto self = recorder.lock()) self->handleCapturedAudio(std::move(chunk), generation);
    box->resume();
  });
  co_await box->wait();
}

}  // namespace parlix
