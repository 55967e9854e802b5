// The recorder on the desktop session's real sound server: a spoken clip fed into the
// virtual microphone comes out of the recording whole, and a new default input in the
// middle of a recording does not end it.
#include <gtest/gtest.h>

#include "Parlix/Speech/AudioRecorder.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "tests/Parlix/SpeechDesktop/DesktopAudio.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

struct Rig {
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  std::shared_ptr<AudioServices> services = std::make_shared<AudioServices>(platform::PulseAudioSystem::shared());
  asio::io_context main;
  asio::executor_work_guard<asio::io_context::executor_type> keep{main.get_executor()};
  std::shared_ptr<AudioRecorder> recorder = AudioRecorder::make(services, main.get_executor());
  std::vector<int16_t> heard;
  test::FifoWriter microphone{test::microphoneFifo()};

  Rig() {
    recorder->setOnAudioData([this](std::span<const uint8_t> chunk, int, int) {
      const auto* samples = reinterpret_cast<const int16_t*>(chunk.data());
      heard.insert(heard.end(), samples, samples + chunk.size() / 2);
    });
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      main.run_for(5ms);
    }
    return true;
  }
  std::exception_ptr run(awaitable<void> work) {
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(main, std::move(work), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
    EXPECT_TRUE(runUntil([&] { return done; }));
    return error;
  }
};

// Silence before a fed clip, and after it: enough to complete the buffer holding the
// clip's end (the sound server keeps back at most a 10 ms fragment, the capture a buffer).
constexpr std::size_t kLead = 1600;
constexpr std::size_t kTrail = 3200;

std::vector<int16_t> padded(const std::vector<int16_t>& clip) {
  std::vector<int16_t> out(kLead, 0);
  out.insert(out.end(), clip.begin(), clip.end());
  out.resize(out.size() + kTrail, 0);
  return out;
}

// The clip must appear in the recording sample for sample: nothing lost, nothing twice.
void expectWhole(const std::vector<int16_t>& recording, const std::vector<int16_t>& clip) {
  ASSERT_GE(recording.size(), clip.size());
  const std::size_t at = test::alignment(recording, clip);
  const double clipLevel = test::rms(clip.data(), clip.size());
  const double recordedLevel = test::rms(recording.data() + at, clip.size());
  EXPECT_LT(std::abs(20 * std::log10(recordedLevel / clipLevel)), 1.0);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < clip.size(); ++i) differing += recording[at + i] != clip[i];
  EXPECT_EQ(differing, 0u) << "clip found at sample " << at;
}

TEST(RecorderDesktopTest, ASpokenClipComesOutOfTheRecordingWhole) {
  Rig rig;
  const auto clip = test::spokenClip("Parlix records the microphone without losing a sample");
  ASSERT_EQ(rig.run(rig.recorder->startRecording(true)), nullptr);
  rig.microphone.write(padded(clip));
  ASSERT_TRUE(rig.runUntil([&] { return rig.heard.size() >= kLead + clip.size(); }));
  ASSERT_EQ(rig.run(rig.recorder->stopRecordingAndDrain()), nullptr);
  expectWhole(rig.heard, clip);
  EXPECT_TRUE(rig.recorder->hasDetectedAudio());

  const auto buffered = rig.recorder->bufferedAudio();
  ASSERT_EQ(buffered.size(), rig.heard.size() * 2);
  EXPECT_EQ(std::memcmp(buffered.data(), rig.heard.data(), buffered.size()), 0);
  const auto wav = rig.recorder->exportWAV();
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), buffered.size() + 44);
}

TEST(RecorderDesktopTest, ANewDefaultInputMidRecordingKeepsTheRecordingOnItsDevice) {
  Rig rig;
  const auto first = test::spokenClip("before the switch");
  const auto second = test::spokenClip("after the switch");
  ASSERT_EQ(rig.run(rig.recorder->startRecording(true)), nullptr);
  rig.microphone.write(padded(first));
  ASSERT_TRUE(rig.runUntil([&] { return rig.heard.size() >= kLead + first.size(); }));

  const auto other = test::sessionFolder() / "mic2.fifo";
  ASSERT_TRUE(test::shell("pactl load-module module-pipe-source source_name=mic2 file='" + other.string() +
                          "' format=float32le rate=48000 channels=2"));
  ASSERT_TRUE(test::shell("pactl set-default-source mic2"));
  ASSERT_TRUE(
      rig.runUntil([&] { return rig.log->count("[AudioRoute] recording continued route=manual gapMs=") == 1; }));
  EXPECT_EQ(rig.log->count("[AudioRoute] engine configuration changed mid-recording; pinned=" +
                           AudioInputDevices::uidFingerprint("mic")),
            1u);
  EXPECT_TRUE(rig.recorder->isRecording());

  const std::size_t before = rig.heard.size();
  rig.microphone.write(padded(second));
  ASSERT_TRUE(rig.runUntil([&] { return rig.heard.size() >= before + kLead + second.size(); }));
  ASSERT_EQ(rig.run(rig.recorder->stopRecordingAndDrain()), nullptr);
  expectWhole(rig.heard, first);
  const std::vector<int16_t> after(rig.heard.begin() + static_cast<std::ptrdiff_t>(before), rig.heard.end());
  expectWhole(after, second);
}

TEST(RecorderDesktopTest, AChosenInputRecordsTheSpeechFormatDirectly) {
  Rig rig;
  const auto devices = AudioInputDevices::list(rig.services->system());
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.front().id, "mic");
  EXPECT_TRUE(devices.front().isDefault);
  EXPECT_EQ(devices.front().transport, AudioInputTransport::virtualDevice);
  for (const auto& device : devices) EXPECT_NE(device.id, "spk.monitor");

  const auto clip = test::spokenClip("a chosen microphone");
  ASSERT_EQ(rig.run(rig.recorder->startRecording(false, AudioInputRoute::manual("mic"))), nullptr);
  rig.microphone.write(padded(clip));
  ASSERT_TRUE(rig.runUntil([&] { return rig.heard.size() >= kLead + clip.size(); }));
  ASSERT_EQ(rig.run(rig.recorder->stopRecordingAndDrain()), nullptr);
  expectWhole(rig.heard, clip);
  EXPECT_EQ(rig.log->count("[AudioRoute] selected device=Unix FIFO source"), 1u);
}

}  // namespace
}  // namespace parlix
