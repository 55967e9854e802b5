// VADSegmentManager: the speaking / waiting-for-silence / idle machine and its segments.
#include "Parlix/Speech/VADSegmentManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "Platform/Audio/WavFile.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {

int64_t millisBetween(VADSegmentManager::Clock::time_point from, VADSegmentManager::Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

double secondsBetween(VADSegmentManager::Clock::time_point from, VADSegmentManager::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::optional<VADSegmentManager::Event> VADSegmentManager::process(std::span<const uint8_t> chunk, float energyDb,
                                                                   Clock::time_point now) {
  audioBuffer_.insert(audioBuffer_.end(), chunk.begin(), chunk.end());
  const bool speech = !std::isnan(energyDb) && energyDb > config_.silenceThresholdDb;
  if (std::holds_alternative<Idle>(state_)) {
    if (speech) {
      state_ = Speaking{now};
      AppLogger::asr().notice(fmt::format("[VAD] 🎤 状态转换: idle → speaking (段落 {} 开始)", currentSegmentIndex_));
      return Event{EventKind::speech, std::nullopt};
    }
    // Audio before speech starts is kept, up to the longest segment, as the next one's head.
    const auto keep = static_cast<std::size_t>(bytesPerSecond() * config_.maxSegmentDurationMs / 1000);
    if (audioBuffer_.size() > keep)
      audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.end() - static_cast<std::ptrdiff_t>(keep));
    return std::nullopt;
  }
  if (const auto* speaking = std::get_if<Speaking>(&state_)) {
    const auto start = speaking->startTime;
    if (millisBetween(start, now) >= config_.maxSegmentDurationMs) return finishSegment("maxDuration", start, now);
    if (speech) return Event{EventKind::speech, std::nullopt};
    state_ = WaitingForSilence{now, start};
    AppLogger::asr().notice(fmt::format("[VAD] 🔇 状态转换: speaking → waitingForSilence (段落 {}, 已说话 {}ms)",
                                        currentSegmentIndex_, millisBetween(start, now)));
    return Event{EventKind::silence, std::nullopt};
  }
  const auto waiting = std::get<WaitingForSilence>(state_);
  const int64_t pause = millisBetween(waiting.silenceStartTime, now);
  if (speech) {
    state_ = Speaking{waiting.speakingStartTime};
    AppLogger::asr().notice(fmt::format("[VAD] 🎤 状态转换: waitingForSilence → speaking (段落 {}, 静音 {}ms 后继续)",
                                        currentSegmentIndex_, pause));
    return Event{EventKind::speech, std::nullopt};
  }
  if (pause < config_.silenceDurationMs) return Event{EventKind::silence, std::nullopt};
  AppLogger::asr().notice(fmt::format("[VAD] ✅ 静音确认: 段落 {} 静音 {}ms >= 阈值 {}", currentSegmentIndex_, pause,
                                      config_.silenceDurationMs));
  return finishSegment("silence", waiting.speakingStartTime, now);
}

VADSegmentManager::Event VADSegmentManager::finishSegment(const char* reason, Clock::time_point start,
                                                          Clock::time_point now) {
  const double duration = secondsBetween(start, now);
  state_ = Idle{};
  if (duration * 1000 < static_cast<double>(config_.minSegmentDurationMs)) {
    audioBuffer_.clear();
    return Event{EventKind::silence, std::nullopt};
  }
  Segment segment{currentSegmentIndex_++, duration, std::exchange(audioBuffer_, {})};
  AppLogger::asr().notice(fmt::format("[VAD] 段落就绪: index={}, duration={:.1f}s, reason={}, size={} bytes",
                                      segment.index, duration, reason, segment.pcm.size()));
  const EventKind kind =
      std::string_view(reason) == "maxDuration" ? EventKind::segmentAtMaxDuration : EventKind::segmentReady;
  return Event{kind, std::move(segment)};
}

std::optional<VADSegmentManager::Segment> VADSegmentManager::forceFinalize(Clock::time_point now) {
  std::optional<Segment> result;
  std::optional<Clock::time_point> start;
  if (const auto* speaking = std::get_if<Speaking>(&state_)) start = speaking->startTime;
  if (const auto* waiting = std::get_if<WaitingForSilence>(&state_)) start = waiting->speakingStartTime;
  if (!start) {
    audioBuffer_.clear();
    return std::nullopt;
  }
  const double duration = secondsBetween(*start, now);
  if (duration * 1000 >= static_cast<double>(config_.minSegmentDurationMs) && !audioBuffer_.empty()) {
    result = Segment{currentSegmentIndex_, duration, audioBuffer_};
    AppLogger::asr().notice(fmt::format("[VAD] 强制结束段落: index={}, duration={:.2f}s, size={} bytes",
                                        currentSegmentIndex_, duration, audioBuffer_.size()));
  }
  reset();
  return result;
}

void VADSegmentManager::reset() {
  state_ = Idle{};
  currentSegmentIndex_ = 0;
  audioBuffer_.clear();
}

double VADSegmentManager::peakDecibels(std::span<const uint8_t> chunk) {
  int peak = 1;
  for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
    const auto sample =
        static_cast<int16_t>(static_cast<uint16_t>(chunk[i]) | static_cast<uint16_t>(chunk[i + 1]) << 8);
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return 20 * std::log10(peak / 32768.0);
}

double VADSegmentManager::decibels(double level, double floor, double ceiling) {
  return floor + (ceiling - floor) * std::clamp(level, 0.0, 1.0);
}

std::vector<uint8_t> VADSegmentManager::makeWAV(std::span<const uint8_t> pcm, int sampleRate, int channels,
                                                int bitsPerSample) {
  return platform::WavFile::make(pcm, channels, sampleRate, bitsPerSample);
}

}  // namespace parlix
