// AudioServices: one engine thread and a small worker pool, made on first use.
#include "Parlix/Speech/AudioServices.h"

#include "Platform/Audio/PulseAudioSystem.h"

namespace parlix {

std::shared_ptr<AudioServices> AudioServices::shared() {
  static const std::shared_ptr<AudioServices> services =
      std::make_shared<AudioServices>(platform::PulseAudioSystem::shared());
  return services;
}

AudioServices::AudioServices(std::shared_ptr<platform::AudioSystem> system)
    : system_(std::move(system)), engineQueue_(engineThread_.executor(), "com.tovan.parlix.audio-engine") {}

AudioServices::~AudioServices() {
  engineThread_.stop();
  workers_.stop();
  engineThread_.join();
  workers_.join();
}

}  // namespace parlix
