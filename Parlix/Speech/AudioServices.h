// What every recorder and player of the process shares: the sound system and the threads
// that talk to it.
#pragma once

#include <memory>

#include "Platform/Audio/AudioSystem.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

// Made once per process (shared(), on PulseAudio) or by a test with a sound system of
// its own. Any thread.
class AudioServices {
 public:
  static std::shared_ptr<AudioServices> shared();
  explicit AudioServices(std::shared_ptr<platform::AudioSystem> system);
  ~AudioServices();
  AudioServices(const AudioServices&) = delete;
  AudioServices& operator=(const AudioServices&) = delete;

  platform::AudioSystem& system() const { return *system_; }
  const std::shared_ptr<platform::AudioSystem>& systemPointer() const { return system_; }
  // "com.tovan.parlix.audio-engine": one thread, so every operation on a capture (create,
  // start, stop) of every recorder runs one at a time, in order. Work here may block on
  // the sound server; nothing else runs on this thread.
  const SerialQueue& engineQueue() const { return engineQueue_; }
  // Where conversion queues and capture deliveries put their strands. Never blocked.
  asio::any_io_executor workers() { return workers_.executor(); }

 private:
  std::shared_ptr<platform::AudioSystem> system_;
  IoThreadPool engineThread_{1};
  IoThreadPool workers_{2};
  SerialQueue engineQueue_;
};

}  // namespace parlix
