// AudioRecorder: the device path for a chosen input, and how a recording goes on when the
// default input's capture is moved, suspended or killed by the sound server.
#include <fmt/format.h>

#include <chrono>

#include "Parlix/Speech/AudioRecorder.h"
#include "Parlix/Speech/RecorderError.h"
#include "Platform/Audio/AudioError.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Offload.h"

namespace parlix {

awaitable<void> AudioRecorder::startDeviceCaptureRecording(AudioInputRoute route, uint64_t generation) {
  std::shared_ptr<DeviceAudioQueueCapture> capture = co_await startDeviceCaptureOffMain(std::move(route), generation);
  std::exception_ptr overtaken;
  try {
    co_await checkGeneration(generation);
  } catch (...) {
    overtaken = std::current_exception();
  }
  if (overtaken) {
    auto work = [capture] { capture->stopImmediately(); };
    co_await offload(services_->engineQueue().executor(), std::move(work));
    std::rethrow_exception(overtaken);
  }
  deviceCapture_ = std::move(capture);
  isRecording_ = true;
  hasDetectedAudio_ = false;
  AppLogger::audio().info("Recording started");
  observers_.notify();
}

awaitable<std::shared_ptr<DeviceAudioQueueCapture>> AudioRecorder::startDeviceCaptureOffMain(AudioInputRoute route,
                                                                                             uint64_t generation) {
  auto system = services_->systemPointer();
  auto workers = services_->workers();
  std::weak_ptr<AudioRecorder> weak = weak_from_this();
  asio::any_io_executor main = main_;
  auto work = [system, workers, route, weak, main, generation] {
    std::optional<AudioInputDevice> device;
    if (route.kind == AudioInputRoute::Kind::manual) {
      device = AudioInputDevices::device(*system, route.deviceID);
      if (!device) throw RecorderError::recordingFailed("所选麦克风不可用，请在设置中重新选择");
    } else {
      for (auto& candidate : AudioInputDevices::list(*system)) {
        if (candidate.isDefault) {
          device = std::move(candidate);
          break;
        }
      }
      if (!device) throw RecorderError::noInputDeviceAvailable();
    }
    auto capture = DeviceAudioQueueCapture::make(system, workers);
    capture->start(device->id, [weak, generation, main](std::vector<uint8_t> chunk) {
      return deliverCaptured(weak, generation, main, std::move(chunk));
    });
    AppLogger::audio().info(fmt::format("[AudioRoute] selected device={} uid={} transport={} reason={}", device->name,
                                        AudioInputDevices::uidFingerprint(device->id),
                                        kAudioInputTransportTable.raw(device->transport), route.logLabel()));
    return capture;
  };
  co_return co_await offload(services_->engineQueue().executor(), std::move(work));
}

void AudioRecorder::installEngineConfigurationObserver(const EngineStart& engine) {
  removeEngineConfigurationObserver();
  engineConfigurationObserver_.emplace(engine.engineID, engine.inputDeviceUID);
}

void AudioRecorder::removeEngineConfigurationObserver() { engineConfigurationObserver_.reset(); }

void AudioRecorder::engineEvent(uint64_t engineID, platform::CaptureEvent) {
  if (!engineConfigurationObserver_ || engineConfigurationObserver_->first != engineID) return;
  asio::co_spawn(main_, continueRecordingAfterConfigurationChange(engineID, engineConfigurationObserver_->second),
                 logIfThrown("recording after a device change"));
}

awaitable<void> AudioRecorder::continueRecordingAfterConfigurationChange(uint64_t engineID,
                                                                         std::optional<std::string> pinnedUID) {
  // Late news of an engine already stopped or replaced changes nothing.
  if (!isRecording_ || !audioEngine_ || audioEngineID_ != engineID) co_return;
  auto self = shared_from_this();
  const uint64_t generation = recordingGeneration_;
  auto session = audioConversionSession_;
  auto engine = audioEngine_;
  const auto started = std::chrono::steady_clock::now();
  removeEngineConfigurationObserver();
  audioEngine_.reset();
  inputFormat_.reset();
  AppLogger::audio().warning("[AudioRoute] engine configuration changed mid-recording; pinned=" +
                             (pinnedUID ? AudioInputDevices::uidFingerprint(*pinnedUID) : std::string("nil")));

  // What the old capture already holds still belongs to this recording.
  auto work = [engine] { engine->finish(); };
  co_await offload(services_->engineQueue().executor(), std::move(work));
  if (session) {
    co_await session->drain();
    session->cancel();
    if (audioConversionSession_ == session) audioConversionSession_.reset();
  }

  std::vector<AudioInputRoute> candidates;
  if (pinnedUID) candidates.push_back(AudioInputRoute::manual(*pinnedUID));
  candidates.push_back(AudioInputRoute::systemDefault());
  for (const auto& candidate : candidates) {
    if (!isRecording_ || recordingGeneration_ != generation) co_return;
    std::shared_ptr<DeviceAudioQueueCapture> capture;
    std::exception_ptr failure;
    try {
      capture = co_await startDeviceCaptureOffMain(candidate, generation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      AppLogger::audio().warning(
          fmt::format("[AudioRoute] continue on {} failed: {}", candidate.logLabel(), describe(failure)));
      continue;
    }
    if (isRecording_ && recordingGeneration_ == generation && !deviceCapture_) {
      deviceCapture_ = std::move(capture);
      const auto gap =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      AppLogger::audio().notice(
          fmt::format("[AudioRoute] recording continued route={} gapMs={}", candidate.logLabel(), gap.count()));
    } else {
      services_->engineQueue().post([capture] { capture->stopImmediately(); });
    }
    co_return;
  }
  AppLogger::audio().error("[AudioRoute] no input device available after configuration change");
}

}  // namespace parlix
