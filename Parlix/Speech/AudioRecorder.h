// The microphone recorder: captures the default input (or a chosen device), hands every
// chunk on in the speech format, keeps the recording for export and publishes a level.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Parlix/Speech/AudioBandMeter.h"
#include "Parlix/Speech/AudioInputDevice.h"
#include "Parlix/Speech/AudioLevel.h"
#include "Parlix/Speech/AudioServices.h"
#include "Parlix/Speech/ChangeObservers.h"
#include "Parlix/Speech/DeviceAudioQueueCapture.h"
#include "Parlix/Speech/PCMConversionSession.h"
#include "Parlix/Speech/RecordingBuffer.h"
#include "Platform/Audio/PcmBytes.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// The recorder as the rest of the app sees it. Main thread: every call, and every await.
class AudioRecording {
 public:
  // The consumer of the audio: once per chunk, on the main thread, in capture order, with
  // little-endian 16-bit mono samples at 16 000 Hz, 16000 and 1.
  using AudioDataHandler = std::function<void(std::span<const uint8_t> chunk, int sampleRate, int channels)>;

  virtual ~AudioRecording() = default;
  virtual void setOnAudioData(AudioDataHandler handler) = 0;
  virtual bool isRecording() const = 0;
  virtual AudioLevel audioLevel() const = 0;
  virtual bool hasDetectedAudio() const = 0;
  virtual int64_t bufferedByteCount() const = 0;

  virtual awaitable<void> warmUp() = 0;
  // Returns once audio flows. Throws RecorderError, DeviceAudioQueueCaptureError, or the
  // cancellation error when a stop or a newer start overtook it.
  virtual awaitable<void> startRecording(bool bufferAudio, std::optional<AudioInputRoute> route) = 0;
  virtual awaitable<void> startRecording(bool bufferAudio) = 0;
  virtual void stopRecording() = 0;
  virtual awaitable<void> stopRecordingAndDrain() = 0;
  virtual platform::PcmBytes bufferedAudio() = 0;
  virtual void clearBuffer() = 0;
  virtual std::optional<std::vector<uint8_t>> exportWAV() = 0;
  virtual awaitable<std::optional<std::vector<uint8_t>>> exportM4A() = 0;
};

// Owned by the app (one for dictation, one per meeting capture). Main thread. Work on the
// capture runs on the shared audio-engine queue; the main thread never waits for it, it
// suspends. Late work is kept out by generations: every start and every immediate stop
// raises recordingGeneration(), and a start re-checks it after each suspension, giving up
// with the cancellation error when it changed.
class AudioRecorder final : public AudioRecording, public std::enable_shared_from_this<AudioRecorder> {
 public:
  static std::shared_ptr<AudioRecorder> make(std::shared_ptr<AudioServices> services,
                                             asio::any_io_executor mainExecutor);
  // On the process's sound system and main executor.
  static std::shared_ptr<AudioRecorder> make();
  ~AudioRecorder() override;

  void setOnAudioData(AudioDataHandler handler) override { onAudioData_ = std::move(handler); }
  bool isRecording() const override { return isRecording_; }
  AudioLevel audioLevel() const override { return audioLevel_; }
  bool hasDetectedAudio() const override { return hasDetectedAudio_; }
  int64_t bufferedByteCount() const override { return buffer_.byteCount(); }
  uint64_t recordingGeneration() const { return recordingGeneration_; }
  // Called at each change of isRecording() or audioLevel().
  [[nodiscard]] ChangeObservers::Token observe(ChangeObservers::Handler handler) {
    return observers_.add(std::move(handler));
  }
  // Where the recorder's pipeline timing marks go ("audio_engine_start_begin",
  // "audio_engine_start_done"); the dictation's trace sets it.
  void setTimingMarkHandler(std::function<void(std::string_view mark)> handler) { onTimingMark_ = std::move(handler); }

  awaitable<void> warmUp() override;
  awaitable<void> startRecording(bool bufferAudio, std::optional<AudioInputRoute> route) override;
  awaitable<void> startRecording(bool bufferAudio) override { return startRecording(bufferAudio, std::nullopt); }
  void stopRecording() override;
  awaitable<void> stopRecordingAndDrain() override;

  // The recording buffer. A spool that cannot be read is logged and the part that could
  // be read is returned; lastBufferReadError() then tells the caller storage failed.
  platform::PcmBytes bufferedAudio() override;
  const std::optional<std::string>& lastBufferReadError() const { return lastBufferReadError_; }
  void clearBuffer() override;
  std::optional<std::vector<uint8_t>> exportWAV() override;
  awaitable<std::optional<std::vector<uint8_t>>> exportM4A() override;

  // Any thread. The WAV container around `pcm`.
  static std::vector<uint8_t> wavData(std::span<const uint8_t> pcm, int channels, double sampleRate);
  // Any thread. `pcm` (16-bit, interleaved) as an M4A file's bytes. Throws
  // RecorderError::audioExportFailed for PCM that holds no whole frame, or the encoder's
  // AudioError.
  static std::vector<uint8_t> encodeM4A(std::span<const uint8_t> pcm, int channels, double sampleRate);
  // Any thread. Stored compressed audio (an M4A file's bytes, or any common format) as a
  // speech-format WAV; a file without sound gives a WAV without samples; nullopt when the
  // bytes cannot be decoded.
  static std::optional<std::vector<uint8_t>> transcodeToWAV(std::span<const uint8_t> stored);
  // The frames per encoder hand-over of encodeM4A() for `frames` frames: ten seconds.
  static int64_t m4aChunkFrames(int64_t frames, double sampleRate);

  // Main thread. Whether a non-monitor input exists (our stand-in for permission);
  // throws RecorderError::audioEngineNotAvailable when no sound server answers.
  awaitable<bool> ensureMicrophoneAccess();

  // One prepared capture of the default input, with the session that converts its audio.
  struct EngineStart {
    std::shared_ptr<platform::CaptureStream> engine;
    platform::AudioFormat input;
    std::shared_ptr<PCMConversionSession> conversionSession;
    std::optional<std::string> inputDeviceUID;  // the default source when prepared
    uint64_t engineID = 0;
  };

 private:
  struct Warmup;

  AudioRecorder(std::shared_ptr<AudioServices> services, asio::any_io_executor mainExecutor);

  // Lifecycle.
  awaitable<void> checkGeneration(uint64_t generation);
  awaitable<void> performWarmup();
  awaitable<std::exception_ptr> tryEngineStart(int attempt, uint64_t generation);
  awaitable<EngineStart> prepareEngine(int attempt);
  awaitable<void> startPreparedEngine(const EngineStart& engine);
  awaitable<void> discardPreparedEngine(const EngineStart& engine);
  void clearAttemptState(const EngineStart& engine);
  void forceCleanup();
  void markStopped();
  void abandonCapture();     // cancels the session and stops the capture without waiting
  void clearCaptureState();  // the fields of a stopped recorder
  void mark(std::string_view name);

  // Routes and device changes.
  awaitable<void> startDeviceCaptureRecording(AudioInputRoute route, uint64_t generation);
  awaitable<std::shared_ptr<DeviceAudioQueueCapture>> startDeviceCaptureOffMain(AudioInputRoute route,
                                                                                uint64_t generation);
  void installEngineConfigurationObserver(const EngineStart& engine);
  void removeEngineConfigurationObserver();
  void engineEvent(uint64_t engineID, platform::CaptureEvent event);
  awaitable<void> continueRecordingAfterConfigurationChange(uint64_t engineID, std::optional<std::string> pinnedUID);

  // Hand-over of chunks.
  void handleConvertedAudio(std::span<const uint8_t> chunk, const std::shared_ptr<PCMConversionSession>& session);
  void handleCapturedAudio(std::vector<uint8_t> chunk, uint64_t generation);
  void updateAudioLevel(std::span<const uint8_t> chunk);
  void forwardAudio(std::span<const uint8_t> chunk);
  static awaitable<void> deliverCaptured(std::weak_ptr<AudioRecorder> recorder, uint64_t generation,
                                         asio::any_io_executor mainExecutor, std::vector<uint8_t> chunk);

  // The recording buffer.
  void setBufferingEnabled(bool enabled);
  void appendToRecordingBuffer(std::span<const uint8_t> chunk);

  std::shared_ptr<AudioServices> services_;
  asio::any_io_executor main_;

  bool isRecording_ = false;
  AudioLevel audioLevel_;
  AudioBandMeter bandMeter_{16000};
  AudioDataHandler onAudioData_;
  std::shared_ptr<platform::CaptureStream> audioEngine_;
  std::optional<platform::AudioFormat> inputFormat_;  // the current engine's input
  uint64_t audioEngineID_ = 0;
  std::shared_ptr<DeviceAudioQueueCapture> deviceCapture_;
  std::shared_ptr<PCMConversionSession> audioConversionSession_;
  // The engine whose configuration changes are followed, with its pinned device.
  std::optional<std::pair<uint64_t, std::optional<std::string>>> engineConfigurationObserver_;
  uint64_t recordingGeneration_ = 0;
  uint64_t nextEngineID_ = 0;
  bool hasWarmedUp_ = false;
  std::shared_ptr<Warmup> warmupTask_;
  bool hasDetectedAudio_ = false;
  RecordingBuffer buffer_;
  bool bufferingEnabled_ = false;
  std::optional<std::chrono::steady_clock::time_point> recordingStartTime_;
  std::optional<std::string> lastBufferReadError_;
  ChangeObservers observers_;
  std::function<void(std::string_view)> onTimingMark_;
};

}  // namespace parlix
