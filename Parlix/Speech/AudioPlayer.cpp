// AudioPlayer: a decoded clip on a playback stream of the sound system, started, paused
// and moved on the audio-engine queue; the position comes from the stream's own clock.
#include "Parlix/Speech/AudioPlayer.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>

#include <algorithm>
#include <cmath>

#include "Platform/Audio/AudioFileDecoder.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"

namespace parlix {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(50);

}  // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::make(std::shared_ptr<AudioServices> services,
                                               asio::any_io_executor mainExecutor) {
  return std::shared_ptr<AudioPlayer>(new AudioPlayer(std::move(services), std::move(mainExecutor)));
}

std::shared_ptr<AudioPlayer> AudioPlayer::make() { return make(AudioServices::shared(), MainActor::executor()); }

AudioPlayer::AudioPlayer(std::shared_ptr<AudioServices> services, asio::any_io_executor mainExecutor)
    : services_(std::move(services)), main_(std::move(mainExecutor)) {}

AudioPlayer::~AudioPlayer() {
  if (stream_) services_->engineQueue().post([stream = stream_] { stream->pause(); });
  if (progressTimer_) progressTimer_->cancel();
}

void AudioPlayer::load(std::span<const uint8_t> data) {
  stop();
  audioData_.emplace(data.begin(), data.end());
  platform::DecodedAudio decoded;
  try {
    decoded = platform::AudioFileDecoder::decodeBytes(data, {});
  } catch (const std::exception& error) {
    AppLogger::app().error("Failed to load audio", error);
    throw;
  }
  ++clip_;
  sampleRate_ = decoded.sampleRate;
  const auto pcm = std::make_shared<const std::vector<int16_t>>(std::move(decoded.samples));
  std::weak_ptr<AudioPlayer> weak = weak_from_this();
  platform::PlaybackHandlers handlers;
  handlers.onFinished = [weak, main = main_, clip = clip_] {
    asio::post(main, [weak, clip] {
      if (auto self = weak.lock()) self->finishedPlaying(clip, true);
    });
  };
  handlers.onFailed = [weak, main = main_, clip = clip_](const std::string& error) {
    asio::post(main, [weak, clip, error] {
      if (auto self = weak.lock()) self->decodeErrorOccurred(clip, error);
    });
  };
  stream_ = services_->system().makePlaybackStream(pcm, {platform::SampleType::int16, sampleRate_, 1},
                                                   effectiveVolume(), std::move(handlers));
  duration_ = static_cast<double>(pcm->size()) / sampleRate_;
  currentTime_ = 0;
  progress_ = 0;
  AppLogger::app().info(fmt::format("Audio loaded successfully, duration: {}s", duration_));
  observers_.notify();
}

void AudioPlayer::play() {
  if (!stream_) {
    AppLogger::app().warning("Cannot play: audio not loaded");
    return;
  }
  const auto frame = static_cast<std::size_t>(std::max(0.0, currentTime_) * sampleRate_);
  services_->engineQueue().post([stream = stream_, frame, weak = weak_from_this(), main = main_, clip = clip_] {
    try {
      stream->play(frame);
    } catch (const std::exception& error) {
      asio::post(main, [weak, clip, what = std::string(error.what())] {
        if (auto self = weak.lock()) self->playFailed(clip, what);
      });
    }
  });
  isPlaying_ = true;
  startProgressTimer();
  observers_.notify();
}

void AudioPlayer::pause() {
  if (stream_) {
    setPosition(static_cast<double>(stream_->position()) / sampleRate_);
    services_->engineQueue().post([stream = stream_] { stream->pause(); });
  }
  isPlaying_ = false;
  stopProgressTimer();
  observers_.notify();
}

void AudioPlayer::stop() {
  if (stream_) services_->engineQueue().post([stream = stream_] { stream->pause(); });
  isPlaying_ = false;
  currentTime_ = 0;
  progress_ = 0;
  stopProgressTimer();
  observers_.notify();
}

void AudioPlayer::togglePlayPause() {
  if (isPlaying_) {
    pause();
  } else {
    play();
  }
}

void AudioPlayer::seek(double seconds) {
  if (!stream_) return;
  setPosition(std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, duration_));
  if (isPlaying_) {
    const auto frame = static_cast<std::size_t>(currentTime_ * sampleRate_);
    services_->engineQueue().post([stream = stream_, frame] {
      try {
        stream->play(frame);
      } catch (const std::exception&) {
        // The next position refresh shows where playback stands.
      }
    });
  }
  observers_.notify();
}

void AudioPlayer::seekToProgress(double fraction) {
  seek(std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0) * duration_);
}

void AudioPlayer::setVolume(float volume) {
  volume_ = volume;
  if (stream_) services_->engineQueue().post([stream = stream_, volume] { stream->setVolume(volume); });
  observers_.notify();
}

void AudioPlayer::setMuted(bool muted) {
  isMuted_ = muted;
  if (stream_) services_->engineQueue().post([stream = stream_, v = effectiveVolume()] { stream->setVolume(v); });
  observers_.notify();
}

std::string AudioPlayer::formatTime(double seconds) {
  const auto whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0LL;
  return fmt::format("{:02d}:{:02d}", whole / 60, whole % 60);
}

void AudioPlayer::setPosition(double seconds) {
  currentTime_ = seconds;
  progress_ = duration_ > 0 ? seconds / duration_ : 0;
}

void AudioPlayer::startProgressTimer() {
  stopProgressTimer();
  progressTimer_ = std::make_shared<asio::steady_timer>(main_);
  asio::co_spawn(main_, progressLoop(weak_from_this(), progressTimer_), asio::detached);
}

awaitable<void> AudioPlayer::progressLoop(std::weak_ptr<AudioPlayer> player,
                                          std::shared_ptr<asio::steady_timer> timer) {
  for (;;) {
    timer->expires_after(kProgressInterval);
    const auto [error] = co_await timer->async_wait(asio::as_tuple(use_awaitable));
    auto self = player.lock();
    if (error || !self || self->progressTimer_ != timer) co_return;
    self->refreshPosition();
  }
}

void AudioPlayer::stopProgressTimer() {
  if (progressTimer_) progressTimer_->cancel();
  progressTimer_.reset();
}

void AudioPlayer::refreshPosition() {
  if (!stream_) return;
  setPosition(std::min(static_cast<double>(stream_->position()) / sampleRate_, duration_));
  observers_.notify();
}

void AudioPlayer::finishedPlaying(uint64_t clip, bool successfully) {
  if (clip != clip_ || !isPlaying_) return;
  isPlaying_ = false;
  currentTime_ = 0;
  progress_ = 0;
  stopProgressTimer();
  if (!successfully) AppLogger::app().warning("Audio playback finished with error");
  observers_.notify();
}

void AudioPlayer::decodeErrorOccurred(uint64_t clip, const std::string& error) {
  if (clip != clip_) return;
  isPlaying_ = false;
  stopProgressTimer();
  AppLogger::app().error("Audio decode error: " + error);
  observers_.notify();
}

void AudioPlayer::playFailed(uint64_t clip, const std::string& error) {
  if (clip != clip_) return;
  AppLogger::app().error("Failed to start playback: " + error);
  isPlaying_ = false;
  stopProgressTimer();
  observers_.notify();
}

}  // namespace parlix
