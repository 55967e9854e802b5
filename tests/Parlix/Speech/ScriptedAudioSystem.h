// A sound system whose sources, refusals and audio the test decides: the failure branches
// of the recorder that a real server cannot be made to take on demand.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioSystem.h"

namespace parlix::test {

// Any thread. The test plays the sound server's thread when it pushes audio or events.
class ScriptedAudioSystem final : public platform::AudioSystem {
 public:
  struct Stream {
    platform::CaptureOptions options;
    platform::CaptureHandlers handlers;
    bool started = false;
    bool finished = false;
    bool stopped = false;
  };

  // What the server reports.
  void setSources(std::vector<platform::AudioSourceInfo> sources, std::optional<std::string> defaultName) {
    std::lock_guard lock(mutex_);
    sources_ = std::move(sources);
    default_ = std::move(defaultName);
  }
  void setUnavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
  }
  // The next `count` starts throw this error.
  void failStarts(int count, platform::AudioError error) {
    std::lock_guard lock(mutex_);
    failures_ = count;
    failure_ = std::move(error);
  }
  // Starts block until release() (the engine queue waits meanwhile).
  void holdStarts() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool hasHeldStart() const {
    std::lock_guard lock(mutex_);
    return waitingStarts_ > 0;
  }

  std::vector<std::shared_ptr<Stream>> streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
  }
  int startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  // Hands a buffer to a started, running stream, as the server's thread does.
  bool push(const std::shared_ptr<Stream>& stream, std::span<const std::byte> bytes) {
    platform::CaptureHandlers handlers;
    {
      std::lock_guard lock(mutex_);
      if (!stream->started || stream->stopped || stream->finished) return false;
      handlers = stream->handlers;
    }
    if (handlers.onBuffer) handlers.onBuffer(bytes);
    return true;
  }
  void event(const std::shared_ptr<Stream>& stream, platform::CaptureEvent event) {
    platform::CaptureHandlers handlers;
    {
      std::lock_guard lock(mutex_);
      handlers = stream->handlers;
    }
    if (handlers.onEvent) handlers.onEvent(event, "scripted");
  }

  std::vector<platform::AudioSourceInfo> sources() override {
    std::lock_guard lock(mutex_);
    if (unavailable_)
      throw platform::AudioError(platform::AudioError::Code::serverUnavailable, "No sound server answers");
    return sources_;
  }
  std::optional<std::string> defaultSourceName() override {
    std::lock_guard lock(mutex_);
    if (unavailable_)
      throw platform::AudioError(platform::AudioError::Code::serverUnavailable, "No sound server answers");
    return default_;
  }
  std::unique_ptr<platform::CaptureStream> makeCaptureStream(platform::CaptureOptions options,
                                                             platform::CaptureHandlers handlers) override {
    auto stream = std::make_shared<Stream>(Stream{std::move(options), std::move(handlers)});
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
    return std::make_unique<Capture>(*this, stream);
  }
  // A clip handed to the scripted output.
  struct Playback {
    std::shared_ptr<const std::vector<int16_t>> pcm;
    platform::AudioFormat format;
    platform::PlaybackHandlers handlers;
    std::vector<std::size_t> plays;  // the frame of each play()
    int pauses = 0;
    bool playing = false;
    double volume = 1;
    std::size_t position = 0;  // what position() answers
  };
  std::unique_ptr<platform::PlaybackStream> makePlaybackStream(std::shared_ptr<const std::vector<int16_t>> pcm,
                                                               platform::AudioFormat format, double volume,
                                                               platform::PlaybackHandlers handlers) override {
    auto playback = std::make_shared<Playback>();
    playback->pcm = std::move(pcm);
    playback->format = format;
    playback->handlers = std::move(handlers);
    playback->volume = volume;
    std::lock_guard lock(mutex_);
    playbacks_.push_back(playback);
    return std::make_unique<Player>(*this, playback);
  }
  std::vector<std::shared_ptr<Playback>> playbacks() const {
    std::lock_guard lock(mutex_);
    return playbacks_;
  }
  // Plays refused from now on.
  void refusePlays(bool refuse) {
    std::lock_guard lock(mutex_);
    refusePlays_ = refuse;
  }
  template <class F>
  auto withPlayback(const std::shared_ptr<Playback>& playback, F read) {
    std::lock_guard lock(mutex_);
    return read(*playback);
  }

 private:
  class Capture final : public platform::CaptureStream {
   public:
    Capture(ScriptedAudioSystem& system, std::shared_ptr<Stream> stream)
        : system_(system), stream_(std::move(stream)) {}
    ~Capture() override { stop(); }
    void start() override { system_.start(*stream_); }
    void finish() override {
      std::lock_guard lock(system_.mutex_);
      stream_->finished = true;
    }
    void stop() override {
      std::lock_guard lock(system_.mutex_);
      stream_->stopped = true;
    }
    std::string sourceName() const override {
      std::lock_guard lock(system_.mutex_);
      return stream_->options.source.value_or(system_.default_.value_or(""));
    }

   private:
    ScriptedAudioSystem& system_;
    std::shared_ptr<Stream> stream_;
  };

  class Player final : public platform::PlaybackStream {
   public:
    Player(ScriptedAudioSystem& system, std::shared_ptr<Playback> playback)
        : system_(system), playback_(std::move(playback)) {}
    void play(std::size_t frame) override {
      std::lock_guard lock(system_.mutex_);
      if (system_.refusePlays_) throw platform::AudioError(platform::AudioError::Code::streamFailed, "no output");
      playback_->plays.push_back(frame);
      playback_->position = frame;
      playback_->playing = true;
    }
    void pause() override {
      std::lock_guard lock(system_.mutex_);
      ++playback_->pauses;
      playback_->playing = false;
    }
    std::size_t position() const override {
      std::lock_guard lock(system_.mutex_);
      return playback_->position;
    }
    void setVolume(double volume) override {
      std::lock_guard lock(system_.mutex_);
      playback_->volume = volume;
    }

   private:
    ScriptedAudioSystem& system_;
    std::shared_ptr<Playback> playback_;
  };

  void start(Stream& stream) {
    std::unique_lock lock(mutex_);
    ++starts_;
    ++waitingStarts_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waitingStarts_;
    if (failures_ > 0) {
      --failures_;
      throw *failure_;
    }
    if (stream.options.source) {
      bool found = false;
      for (const auto& source : sources_) found = found || source.name == *stream.options.source;
      if (!found) throw platform::AudioError(platform::AudioError::Code::noSuchDevice, "No such entity", 5);
    }
    stream.started = true;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::AudioSourceInfo> sources_;
  std::optional<std::string> default_;
  bool unavailable_ = false;
  int failures_ = 0;
  std::optional<platform::AudioError> failure_;
  bool held_ = false;
  int waitingStarts_ = 0;
  int starts_ = 0;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::vector<std::shared_ptr<Playback>> playbacks_;
  bool refusePlays_ = false;
};

inline platform::AudioSourceInfo source(std::string name, int rate, int channels, std::string description = "Mic",
                                        std::map<std::string, std::string> properties = {}) {
  platform::AudioSourceInfo info;
  info.name = std::move(name);
  info.description = std::move(description);
  info.sampleRate = rate;
  info.channels = channels;
  info.properties = std::move(properties);
  return info;
}

}  // namespace parlix::test
