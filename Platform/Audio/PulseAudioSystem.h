// The sound system on the PulseAudio client library (threaded main loop); PipeWire desktops
// serve it through pipewire-pulse.
#pragma once

#include <memory>

#include "Platform/Audio/AudioSystem.h"

namespace parlix::platform {

// One connection per process, made at the first call and made again after the server went
// away. The server is the one PULSE_SERVER names, else the session's; none is spawned.
// Every method: any thread but the sound system's own.
class PulseAudioSystem final : public AudioSystem {
 public:
  static std::shared_ptr<PulseAudioSystem> shared();

  std::vector<AudioSourceInfo> sources() override;
  std::optional<std::string> defaultSourceName() override;
  std::unique_ptr<CaptureStream> makeCaptureStream(CaptureOptions options, CaptureHandlers handlers) override;
  std::unique_ptr<PlaybackStream> makePlaybackStream(std::shared_ptr<const std::vector<int16_t>> pcm,
                                                     AudioFormat format, double volume,
                                                     PlaybackHandlers handlers) override;

  class Loop;
  explicit PulseAudioSystem(std::shared_ptr<Loop> loop);

 private:
  std::shared_ptr<Loop> loop_;
};

}  // namespace parlix::platform
