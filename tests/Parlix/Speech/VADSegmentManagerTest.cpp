// Level-threshold segmentation driven with chosen instants: pauses that end or continue
// a segment, dropped short segments, the maximum length, the idle lead-in, the forced end,
// and the peak level and WAV helpers.
#include "Parlix/Speech/VADSegmentManager.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using Kind = VADSegmentManager::EventKind;
using Clock = VADSegmentManager::Clock;

constexpr float kSpeech = -20;
constexpr float kQuiet = -50;

// Feeds 32 ms chunks of 16 kHz mono audio (1024 bytes, each filled with `tag`) at a
// clock that moves 32 ms per chunk.
struct Feed {
  VADSegmentManager vad;
  Clock::time_point now = Clock::time_point() + 1h;
  std::vector<std::optional<VADSegmentManager::Event>> events;

  explicit Feed(VADSegmentConfig config = {}) : vad(config) {}
  std::optional<VADSegmentManager::Event> chunk(float level, uint8_t tag = 0) {
    const std::vector<uint8_t> bytes(1024, tag);
    auto event = vad.process(bytes, level, now);
    now += 32ms;
    events.push_back(event);
    return event;
  }
  // `duration` of chunks at `level`; the last event.
  std::optional<VADSegmentManager::Event> span(std::chrono::milliseconds duration, float level, uint8_t tag = 0) {
    std::optional<VADSegmentManager::Event> last;
    for (auto elapsed = 0ms; elapsed < duration; elapsed += 32ms) last = chunk(level, tag);
    return last;
  }
  int count(Kind kind) const {
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e && e->kind == kind; }));
  }
};

TEST(VADSegmentManagerTest, APauseEndsASegmentThatHoldsItsLeadInAndItsPause) {
  auto log = test::LogRecorder::install();
  Feed feed;
  EXPECT_FALSE(feed.span(320ms, kQuiet, 1));  // idle: nothing to say
  EXPECT_EQ(feed.chunk(-35.0f), std::nullopt) << "a level equal to the threshold is silence";
  EXPECT_EQ(feed.chunk(std::nanf("")), std::nullopt) << "not a number is silence";
  ASSERT_TRUE(std::holds_alternative<VADSegmentManager::Idle>(feed.vad.state()));

  const auto start = feed.now;
  EXPECT_EQ(feed.chunk(kSpeech, 2)->kind, Kind::speech);
  feed.span(160ms, kSpeech, 2);
  // A pause a little under the threshold, then speech: the same segment, same start.
  feed.span(768ms, kQuiet, 3);
  const auto* waiting = std::get_if<VADSegmentManager::WaitingForSilence>(&feed.vad.state());
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->speakingStartTime, start);
  feed.chunk(kSpeech, 2);
  EXPECT_EQ(feed.vad.state(), VADSegmentManager::State(VADSegmentManager::Speaking{start}));
  EXPECT_EQ(feed.count(Kind::segmentReady), 0);

  // A pause of 800 ms ends it; the segment holds everything since the first chunk.
  feed.chunk(kQuiet, 3);
  std::optional<VADSegmentManager::Event> ready;
  while (!ready || ready->kind == Kind::silence) ready = feed.chunk(kQuiet, 3);
  ASSERT_EQ(ready->kind, Kind::segmentReady);
  const auto& segment = *ready->segment;
  EXPECT_EQ(segment.index, 0);
  EXPECT_EQ(segment.pcm.size(), feed.events.size() * 1024);
  EXPECT_EQ(segment.pcm.front(), 1);
  EXPECT_NEAR(segment.duration, std::chrono::duration<double>(feed.now - 32ms - start).count(), 1e-9);
  EXPECT_GE(segment.duration, 0.8 + 0.16) << "the duration includes the pause";
  EXPECT_EQ(feed.vad.bufferedBytes(), 0u);
  EXPECT_EQ(feed.vad.currentSegmentIndex(), 1);
  EXPECT_EQ(log->count("[VAD] 🎤 状态转换: waitingForSilence → speaking (段落 0, 静音 768ms 后继续)"), 1u);
  EXPECT_EQ(log->count("[VAD] ✅ 静音确认: 段落 0 静音 800ms >= 阈值 800"), 1u);
  EXPECT_EQ(log->count("reason=silence, size=" + std::to_string(segment.pcm.size()) + " bytes"), 1u);
}

TEST(VADSegmentManagerTest, AShortSegmentIsDroppedWithoutUsingUpItsIndex) {
  Feed feed({.silenceDurationMs = 200, .minSegmentDurationMs = 500});
  feed.span(192ms, kSpeech);
  const auto last = feed.span(256ms, kQuiet);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, Kind::silence);
  EXPECT_EQ(feed.count(Kind::segmentReady), 0);
  EXPECT_EQ(feed.vad.bufferedBytes(), 0u);
  EXPECT_TRUE(std::holds_alternative<VADSegmentManager::Idle>(feed.vad.state()));

  feed.span(640ms, kSpeech);
  const auto ready = feed.span(256ms, kQuiet);
  ASSERT_EQ(ready->kind, Kind::segmentReady);
  EXPECT_EQ(ready->segment->index, 0);
}

TEST(VADSegmentManagerTest, ContinuousSpeechIsCutAtTheMaximumAndIdleAudioIsBounded) {
  Feed feed;
  // A minute of quiet keeps only the last 30 s.
  feed.span(60s, kQuiet, 1);
  EXPECT_EQ(feed.vad.bufferedBytes(), 960'000u);

  std::optional<VADSegmentManager::Event> cut;
  while (!cut || cut->kind == Kind::speech) cut = feed.chunk(kSpeech, 2);
  ASSERT_EQ(cut->kind, Kind::segmentAtMaxDuration);
  EXPECT_NEAR(cut->segment->duration, 30.016, 1e-9);
  EXPECT_EQ(cut->segment->pcm.size(), 960'000u + (30'000 / 32 + 2) * 1024);
  EXPECT_EQ(feed.chunk(kSpeech)->kind, Kind::speech) << "the next speech opens a new segment";
  feed.span(640ms, kSpeech);
  const auto forced = feed.vad.forceFinalize(feed.now);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->index, 1);
  EXPECT_EQ(feed.vad.currentSegmentIndex(), 0);
}

TEST(VADSegmentManagerTest, AForcedEndGivesOnlyASegmentLongEnoughAndAlwaysResets) {
  Feed feed;
  feed.span(640ms, kSpeech);
  feed.span(832ms, kQuiet);  // segment 0
  feed.span(384ms, kSpeech);
  EXPECT_EQ(feed.vad.currentSegmentIndex(), 1);
  EXPECT_FALSE(feed.vad.forceFinalize(feed.now)) << "0.4 s of speech is too short";
  EXPECT_EQ(feed.vad.currentSegmentIndex(), 0);
  EXPECT_EQ(feed.vad.bufferedBytes(), 0u);

  // Mid-pause, the segment runs to the moment of the call.
  feed.span(512ms, kSpeech);
  feed.span(256ms, kQuiet);
  const auto segment = feed.vad.forceFinalize(feed.now + 100ms);
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->index, 0);
  EXPECT_NEAR(segment->duration, 0.512 + 0.256 + 0.1, 1e-9);
  EXPECT_EQ(segment->pcm.size(), 24u * 1024);

  feed.span(100ms, kQuiet);
  EXPECT_FALSE(feed.vad.forceFinalize(feed.now)) << "idle: nothing";
  EXPECT_EQ(feed.vad.bufferedBytes(), 0u);
}

TEST(VADSegmentManagerTest, PeakLevelsAndTheWAVHeader) {
  auto pcm = [](std::initializer_list<int16_t> samples) {
    std::vector<uint8_t> bytes;
    for (const int16_t s : samples) {
      bytes.push_back(static_cast<uint8_t>(s & 0xff));
      bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
    }
    return bytes;
  };
  EXPECT_DOUBLE_EQ(VADSegmentManager::peakDecibels(pcm({0, -32768, 5})), 0);
  EXPECT_NEAR(VADSegmentManager::peakDecibels(pcm({0, 0, 0})), -90.309, 0.001);
  EXPECT_NEAR(VADSegmentManager::peakDecibels({}), -90.309, 0.001);
  EXPECT_NEAR(VADSegmentManager::peakDecibels(pcm({-16384, 100})), -6.0206, 0.001);
  auto odd = pcm({3, 0});
  odd.push_back(0x7f);  // a trailing odd byte is not a sample
  EXPECT_NEAR(VADSegmentManager::peakDecibels(odd), 20 * std::log10(3 / 32768.0), 1e-9);
  EXPECT_DOUBLE_EQ(VADSegmentManager::decibels(0.25, -60, 0), -45);
  EXPECT_DOUBLE_EQ(VADSegmentManager::decibels(-1, -60, 0), -60);
  EXPECT_DOUBLE_EQ(VADSegmentManager::decibels(2, -60, 0), 0);

  const std::vector<uint8_t> audio(32000, 0x11);
  const auto wav = VADSegmentManager::makeWAV(audio, 16000, 1, 16);
  ASSERT_EQ(wav.size(), 32044u);
  auto u32 = [&](std::size_t at) {
    return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | uint32_t(wav[at + 3]) << 24;
  };
  auto u16 = [&](std::size_t at) { return wav[at] | wav[at + 1] << 8; };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), 32036u);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1);
  EXPECT_EQ(u16(22), 1);
  EXPECT_EQ(u32(24), 16000u);
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(u16(32), 2);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(u32(40), 32000u);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), wav.begin() + 44));
}

}  // namespace
}  // namespace parlix
