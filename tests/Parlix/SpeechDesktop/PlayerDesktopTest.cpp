// The clip player on the desktop session's sound server: what it plays reaches the
// output (heard on its monitor), and the end of the clip ends the playing state.
#include <gtest/gtest.h>

#include <mutex>

#include "Parlix/Speech/AudioPlayer.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Audio/WavFile.h"
#include "tests/Parlix/SpeechDesktop/DesktopAudio.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

TEST(PlayerDesktopTest, AClipPlaysOnTheOutputToItsEnd) {
  auto system = platform::PulseAudioSystem::shared();
  auto services = std::make_shared<AudioServices>(system);
  asio::io_context main;
  auto keep = asio::make_work_guard(main);
  auto player = AudioPlayer::make(services, main.get_executor());

  // The output's monitor, as a microphone would hear the speaker.
  std::mutex mutex;
  std::vector<int16_t> heard;
  platform::CaptureOptions options;
  options.source = "spk.monitor";
  options.format = platform::kSpeechFormat;
  options.framesPerBuffer = 160;
  auto monitor = system->makeCaptureStream(options, {[&](std::span<const std::byte> buffer) {
                                                       std::lock_guard lock(mutex);
                                                       const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
                                                       heard.insert(heard.end(), s, s + buffer.size() / 2);
                                                     },
                                                     nullptr});
  monitor->start();

  const auto clip = test::spokenClip("played back from the history");
  const std::span pcm(reinterpret_cast<const uint8_t*>(clip.data()), clip.size() * 2);
  player->load(platform::WavFile::make(pcm, 1, 16000));
  EXPECT_NEAR(player->duration(), double(clip.size()) / 16000, 1e-9);
  player->play();
  bool sawProgress = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (player->isPlaying() && std::chrono::steady_clock::now() < deadline) {
    main.run_for(10ms);
    sawProgress = sawProgress || player->currentTime() > 0;
  }
  EXPECT_FALSE(player->isPlaying());
  EXPECT_TRUE(sawProgress);
  EXPECT_EQ(player->currentTime(), 0);
  monitor->finish();

  std::lock_guard lock(mutex);
  ASSERT_GT(heard.size(), clip.size() - 3200);
  // The monitor resamples through 44.1 kHz stereo and back: the clip comes out close, not
  // bit for bit.
  // The monitor may join a few milliseconds late: compare all but the clip's first and last
  // tenth of a second.
  const std::vector<int16_t> middle(clip.begin() + 1600, clip.end() - 1600);
  const std::size_t at = test::alignment(heard, middle);
  double dot = 0, a = 0, b = 0;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    dot += double(heard[at + i]) * middle[i];
    a += double(heard[at + i]) * heard[at + i];
    b += double(middle[i]) * middle[i];
  }
  EXPECT_GT(dot / std::sqrt(a * b), 0.95);
  EXPECT_LT(std::abs(20 * std::log10(std::sqrt(a / b))), 1.0);
}

}  // namespace
}  // namespace parlix
