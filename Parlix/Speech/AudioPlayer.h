// Plays a stored session clip held in memory, publishing its playing state, position,
// length, volume and mute flag for the player views.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Parlix/Speech/AudioServices.h"
#include "Parlix/Speech/ChangeObservers.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Main thread. Owned by the view that shows a session's clip. The sound system is driven
// from the audio-engine queue, so no call here waits for the sound server; a start the
// server refuses is logged and turns the playing state off again. While playing, the
// position is refreshed 20 times a second. Invariant: progress() == currentTime() /
// duration() when the duration is positive, else 0.
class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
 public:
  static std::shared_ptr<AudioPlayer> make(std::shared_ptr<AudioServices> services, asio::any_io_executor mainExecutor);
  static std::shared_ptr<AudioPlayer> make();  // the process's sound system and main executor
  ~AudioPlayer();

  bool isPlaying() const { return isPlaying_; }
  double currentTime() const { return currentTime_; }  // seconds
  double duration() const { return duration_; }        // seconds
  double progress() const { return progress_; }        // 0 … 1
  float volume() const { return volume_; }
  bool isMuted() const { return isMuted_; }
  void setVolume(float volume);
  void setMuted(bool muted);
  // Called at each change of the published values.
  [[nodiscard]] ChangeObservers::Token observe(ChangeObservers::Handler handler) {
    return observers_.add(std::move(handler));
  }

  // Stops what plays, then decodes `data` (M4A, WAV or another common format). Throws the
  // decoder's AudioFileError after logging it; the previous clip then stays, stopped.
  void load(std::span<const uint8_t> data);
  void play();
  void pause();
  void stop();
  void togglePlayPause();
  void seek(double seconds);             // clamped to 0 … duration()
  void seekToProgress(double fraction);  // clamped to 0 … 1

  // "mm:ss" of whole seconds, minutes not capped ("100:00"); 0 for negative or non-finite.
  static std::string formatTime(double seconds);

 private:
  AudioPlayer(std::shared_ptr<AudioServices> services, asio::any_io_executor mainExecutor);
  void startProgressTimer();
  void stopProgressTimer();
  static awaitable<void> progressLoop(std::weak_ptr<AudioPlayer> player, std::shared_ptr<asio::steady_timer> timer);
  void refreshPosition();
  void finishedPlaying(uint64_t clip, bool successfully);
  void decodeErrorOccurred(uint64_t clip, const std::string& error);
  void playFailed(uint64_t clip, const std::string& error);
  void setPosition(double seconds);
  double effectiveVolume() const { return isMuted_ ? 0.0 : volume_; }

  std::shared_ptr<AudioServices> services_;
  asio::any_io_executor main_;
  bool isPlaying_ = false;
  double currentTime_ = 0;
  double duration_ = 0;
  double progress_ = 0;
  float volume_ = 1.0f;
  bool isMuted_ = false;
  std::shared_ptr<platform::PlaybackStream> stream_;  // driven on the audio-engine queue
  std::optional<std::vector<uint8_t>> audioData_;
  int sampleRate_ = 16000;
  uint64_t clip_ = 0;  // raised by every load, so late news of an old clip is ignored
  std::shared_ptr<asio::steady_timer> progressTimer_;
  ChangeObservers observers_;
};

}  // namespace parlix
