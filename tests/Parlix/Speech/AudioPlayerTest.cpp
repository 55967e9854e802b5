// The clip player against a scripted output: loading, seeking, the end of a clip, volume
// and mute, refusals, and the time text.
#include "Parlix/Speech/AudioPlayer.h"

#include <gtest/gtest.h>

#include "Platform/Audio/AudioFileDecoder.h"
#include "Platform/Audio/WavFile.h"
#include "tests/Parlix/Speech/ScriptedAudioSystem.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> wavOfSeconds(double seconds) {
  std::vector<uint8_t> pcm(static_cast<std::size_t>(seconds * 16000) * 2, 0);
  for (std::size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = uint8_t(i / 64);
  return platform::WavFile::make(pcm, 1, 16000);
}

struct Rig {
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  std::shared_ptr<test::ScriptedAudioSystem> system = std::make_shared<test::ScriptedAudioSystem>();
  std::shared_ptr<AudioServices> services = std::make_shared<AudioServices>(system);
  asio::io_context main;
  asio::executor_work_guard<asio::io_context::executor_type> keep{main.get_executor()};
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(services, main.get_executor());

  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      main.run_for(2ms);
    }
    return true;
  }
  std::shared_ptr<test::ScriptedAudioSystem::Playback> last() { return system->playbacks().back(); }
  template <class F>
  auto read(F f) {
    return system->withPlayback(last(), f);
  }
};

TEST(AudioPlayerTest, SeeksAreClampedToTheClipAndKeepProgressInStep) {
  Rig rig;
  rig.player->seek(3);  // nothing loaded: nothing happens
  EXPECT_EQ(rig.player->currentTime(), 0);
  rig.player->load(wavOfSeconds(2));
  EXPECT_DOUBLE_EQ(rig.player->duration(), 2);
  const struct {
    double to, time, progress;
    bool byProgress;
  } kCases[] = {{1.5, 1.5, 0.75, false}, {9, 2, 1, false},   {-1, 0, 0, false},
                {1.5, 2, 1, true},       {-0.2, 0, 0, true}, {0.25, 0.5, 0.25, true}};
  for (const auto& c : kCases) {
    if (c.byProgress) {
      rig.player->seekToProgress(c.to);
    } else {
      rig.player->seek(c.to);
    }
    EXPECT_DOUBLE_EQ(rig.player->currentTime(), c.time) << c.to;
    EXPECT_DOUBLE_EQ(rig.player->progress(), c.progress) << c.to;
  }
  EXPECT_EQ(rig.log->count("Audio loaded successfully, duration: 2s"), 1u);
}

TEST(AudioPlayerTest, PlaysFromThePositionPausesWhereItIsAndEndsAtZero) {
  Rig rig;
  rig.player->load(wavOfSeconds(2));
  rig.player->seek(0.5);
  rig.player->play();
  EXPECT_TRUE(rig.player->isPlaying());
  ASSERT_TRUE(rig.runUntil([&] { return rig.read([](auto& p) { return p.playing; }); }));
  EXPECT_EQ(rig.read([](auto& p) { return p.plays; }), std::vector<std::size_t>{8000});
  // The position follows the output's clock.
  rig.system->withPlayback(rig.last(), [](auto& p) {
    p.position = 16000;
    return 0;
  });
  ASSERT_TRUE(rig.runUntil([&] { return rig.player->currentTime() == 1.0; }));
  EXPECT_DOUBLE_EQ(rig.player->progress(), 0.5);
  rig.player->togglePlayPause();
  EXPECT_FALSE(rig.player->isPlaying());
  EXPECT_DOUBLE_EQ(rig.player->currentTime(), 1.0);
  rig.player->togglePlayPause();
  ASSERT_TRUE(rig.runUntil([&] { return rig.read([](auto& p) { return p.plays.size(); }) == 2; }));
  EXPECT_EQ(rig.read([](auto& p) { return p.plays.back(); }), 16000u);
  // The end of the clip.
  rig.read([](auto& p) {
    p.handlers.onFinished();
    return 0;
  });
  ASSERT_TRUE(rig.runUntil([&] { return !rig.player->isPlaying(); }));
  EXPECT_EQ(rig.player->currentTime(), 0);
  EXPECT_EQ(rig.player->progress(), 0);
}

TEST(AudioPlayerTest, LoadingANewClipStopsTheOldAndFailuresKeepIt) {
  Rig rig;
  rig.player->load(wavOfSeconds(1));
  rig.player->play();
  const auto first = rig.last();
  rig.player->load(wavOfSeconds(3));
  EXPECT_FALSE(rig.player->isPlaying());
  EXPECT_DOUBLE_EQ(rig.player->duration(), 3);
  ASSERT_TRUE(rig.runUntil([&] { return rig.system->withPlayback(first, [](auto& p) { return p.pauses; }) > 0; }));
  // News of the old clip's end changes nothing now.
  rig.system->withPlayback(first, [](auto& p) {
    p.handlers.onFinished();
    return 0;
  });

  const std::vector<uint8_t> junk(100, 7);
  EXPECT_THROW(rig.player->load(junk), platform::AudioFileError);
  EXPECT_EQ(rig.log->count("Failed to load audio: "), 1u);
  EXPECT_DOUBLE_EQ(rig.player->duration(), 3);
  rig.player->play();
  EXPECT_TRUE(rig.player->isPlaying());
}

TEST(AudioPlayerTest, MuteSilencesUnmuteRestoresAndLoadingWhileMutedStartsSilent) {
  Rig rig;
  rig.player->setMuted(true);
  rig.player->load(wavOfSeconds(1));
  EXPECT_EQ(rig.read([](auto& p) { return p.volume; }), 0);
  rig.player->setVolume(0.4f);  // the mute flag is not consulted here
  ASSERT_TRUE(rig.runUntil([&] { return rig.read([](auto& p) { return p.volume; }) > 0.3; }));
  rig.player->setMuted(true);
  ASSERT_TRUE(rig.runUntil([&] { return rig.read([](auto& p) { return p.volume; }) == 0; }));
  rig.player->setMuted(false);
  ASSERT_TRUE(rig.runUntil([&] { return std::abs(rig.read([](auto& p) { return p.volume; }) - 0.4) < 1e-6; }));
}

TEST(AudioPlayerTest, APlayWithoutClipOrRefusedByTheOutputLeavesItStopped) {
  Rig rig;
  rig.player->play();
  EXPECT_FALSE(rig.player->isPlaying());
  EXPECT_EQ(rig.log->count("Cannot play: audio not loaded"), 1u);
  rig.player->load(wavOfSeconds(1));
  rig.system->refusePlays(true);
  rig.player->play();
  ASSERT_TRUE(rig.runUntil([&] { return !rig.player->isPlaying(); }));
  EXPECT_EQ(rig.log->count("Failed to start playback"), 1u);
  // A failure of the output midway ends the playing state.
  rig.system->refusePlays(false);
  rig.player->play();
  rig.read([](auto& p) {
    p.handlers.onFailed("device vanished");
    return 0;
  });
  ASSERT_TRUE(rig.runUntil([&] { return !rig.player->isPlaying(); }));
  EXPECT_EQ(rig.log->count("Audio decode error: device vanished"), 1u);
}

TEST(AudioPlayerTest, TimesReadAsMinutesAndSeconds) {
  const struct {
    double seconds;
    const char* text;
  } kCases[] = {{125.7, "02:05"}, {6000, "100:00"}, {0, "00:00"},
                {59.99, "00:59"}, {-3, "00:00"},    {std::nan(""), "00:00"}};
  for (const auto& c : kCases) EXPECT_EQ(AudioPlayer::formatTime(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace parlix
