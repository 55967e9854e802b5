// Cuts a stream of 16-bit PCM chunks into speech segments by a level threshold, for batch
// recognition of a dictation in pieces.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace parlix {

// The session coordinator's values.
struct VADSegmentConfig {
  float silenceThresholdDb = -35.0f;     // a chunk above this is speech
  int64_t silenceDurationMs = 800;       // a pause that ends a segment
  int64_t minSegmentDurationMs = 500;    // shorter segments are dropped
  int64_t maxSegmentDurationMs = 30000;  // a segment is cut here; also the most audio kept while idle
  int sampleRate = 16000;
  int channels = 1;
};

// One caller at a time (the session coordinator, on the main thread); no thread or lock
// of its own. Times are taken when a chunk arrives (or given, for the same steps at a
// chosen instant).
class VADSegmentManager {
 public:
  using Clock = std::chrono::steady_clock;
  using Config = VADSegmentConfig;

  struct Speaking {
    Clock::time_point startTime;
    bool operator==(const Speaking&) const = default;
  };
  struct WaitingForSilence {
    Clock::time_point silenceStartTime;
    Clock::time_point speakingStartTime;
    bool operator==(const WaitingForSilence&) const = default;
  };
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  using State = std::variant<Speaking, WaitingForSilence, Idle>;

  struct Segment {
    int index = 0;
    double duration = 0;  // seconds from its speaking start to when it was finished
    std::vector<uint8_t> pcm;
  };
  enum class EventKind { segmentReady, segmentAtMaxDuration, speech, silence };
  struct Event {
    EventKind kind = EventKind::silence;
    std::optional<Segment> segment;  // the two segment kinds only
  };

  explicit VADSegmentManager(Config config = {}) : config_(config) {}

  // nullopt when idle and the chunk is not speech. A level that is not a number is silence.
  std::optional<Event> process(std::span<const uint8_t> chunk, float energyDb) {
    return process(chunk, energyDb, Clock::now());
  }
  std::optional<Event> process(std::span<const uint8_t> chunk, float energyDb, Clock::time_point now);
  // The open segment, when long enough and not empty; resets the manager either way.
  std::optional<Segment> forceFinalize() { return forceFinalize(Clock::now()); }
  std::optional<Segment> forceFinalize(Clock::time_point now);
  void reset();

  const State& state() const { return state_; }
  int currentSegmentIndex() const { return currentSegmentIndex_; }
  std::size_t bufferedBytes() const { return audioBuffer_.size(); }

  // The peak level of a chunk in dB relative to full scale: −90.309 for silence or an
  // empty chunk, 0 at full scale.
  static double peakDecibels(std::span<const uint8_t> chunk);
  // floor + (ceiling − floor) × level clamped to 0 … 1.
  static double decibels(double level, double floor, double ceiling);
  // A 44-byte WAV header around the bytes.
  static std::vector<uint8_t> makeWAV(std::span<const uint8_t> pcm, int sampleRate, int channels, int bitsPerSample);

 private:
  int64_t bytesPerSecond() const { return int64_t(config_.sampleRate) * config_.channels * 2; }
  Event finishSegment(const char* reason, Clock::time_point start, Clock::time_point now);

  Config config_;
  State state_ = Idle{};
  int currentSegmentIndex_ = 0;
  std::vector<uint8_t> audioBuffer_;
};

}  // namespace parlix
