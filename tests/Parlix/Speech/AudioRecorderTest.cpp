// The recorder's lifecycle against a scripted sound system: starts and their failures,
// generations against late work, the two stops, routes, device changes, levels, exports.
#include "Parlix/Speech/AudioRecorder.h"

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Parlix/Speech/RecorderError.h"
#include "Platform/Audio/M4AEncoder.h"
#include "tests/Parlix/Speech/ScriptedAudioSystem.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using platform::AudioError;
using test::ScriptedAudioSystem;

std::vector<std::byte> floats(std::initializer_list<float> values) {
  std::vector<std::byte> out(values.size() * sizeof(float));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

std::vector<std::byte> shorts(std::vector<int16_t> values) {
  std::vector<std::byte> out(values.size() * 2);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

std::vector<int16_t> samplesOf(std::span<const uint8_t> bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The app's main thread is this test's thread, running `main`.
struct Rig {
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  std::shared_ptr<ScriptedAudioSystem> system = std::make_shared<ScriptedAudioSystem>();
  std::shared_ptr<AudioServices> services = std::make_shared<AudioServices>(system);
  asio::io_context main;
  asio::executor_work_guard<asio::io_context::executor_type> keep{main.get_executor()};
  std::shared_ptr<AudioRecorder> recorder = AudioRecorder::make(services, main.get_executor());
  std::vector<int16_t> heard;

  Rig() {
    // 16 kHz float mono: the engine path converts without resampling, sample for sample.
    system->setSources({test::source("mic", 16000, 1, "Desk mic")}, "mic");
    recorder->setOnAudioData([this](std::span<const uint8_t> chunk, int rate, int channels) {
      EXPECT_EQ(rate, 16000);
      EXPECT_EQ(channels, 1);
      auto samples = samplesOf(chunk);
      heard.insert(heard.end(), samples.begin(), samples.end());
    });
  }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      main.run_for(2ms);
    }
    return true;
  }

  // Spawns `work` on the main thread; `result` gets its error (or nullptr) when it ends.
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
  };
  std::shared_ptr<Outcome> spawn(awaitable<void> work) {
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(main, std::move(work), [outcome](std::exception_ptr e) {
      outcome->error = e;
      outcome->done = true;
    });
    return outcome;
  }
  std::exception_ptr run(awaitable<void> work) {
    auto outcome = spawn(std::move(work));
    EXPECT_TRUE(runUntil([&] { return outcome->done; }));
    return outcome->error;
  }
  std::shared_ptr<ScriptedAudioSystem::Stream> stream(std::size_t index) {
    auto all = system->streams();
    return index < all.size() ? all[index] : nullptr;
  }
};

std::string whatOf(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(AudioRecorderTest, StartingWhileRecordingIsRefusedAndChangesNothing) {
  Rig rig;
  ASSERT_EQ(rig.run(rig.recorder->startRecording(true)), nullptr);
  EXPECT_TRUE(rig.recorder->isRecording());
  const auto generation = rig.recorder->recordingGeneration();
  EXPECT_EQ(whatOf(rig.run(rig.recorder->startRecording(true))), "Already recording");
  EXPECT_EQ(rig.recorder->recordingGeneration(), generation);
  EXPECT_TRUE(rig.recorder->isRecording());
  EXPECT_EQ(rig.stream(0)->options.source, std::nullopt);  // the default input's engine path
  EXPECT_EQ(rig.stream(0)->options.format, (platform::AudioFormat{platform::SampleType::float32, 16000, 1}));
}

TEST(AudioRecorderTest, AnEngineThatFailsThreeTimesEndsTheStartWithItsLastError) {
  Rig rig;
  rig.system->failStarts(3, AudioError(AudioError::Code::streamFailed, "device busy"));
  EXPECT_EQ(whatOf(rig.run(rig.recorder->startRecording(false))),
            "Recording failed: Failed to start audio engine: device busy");
  EXPECT_EQ(rig.system->startCount(), 3);
  EXPECT_EQ(rig.log->count("Audio engine start failed (attempt "), 3u);
  EXPECT_EQ(rig.log->count("Audio engine start failed (attempt 3): device busy"), 1u);
  EXPECT_FALSE(rig.recorder->isRecording());
  for (const auto& stream : rig.system->streams()) EXPECT_TRUE(stream->stopped);
}

TEST(AudioRecorderTest, AnInputWithoutChannelsOrNoDefaultEndsTheStartAtOnce) {
  for (const bool noDefault : {false, true}) {
    Rig rig;
    // Another microphone satisfies the permission check; the default one has no channel.
    rig.system->setSources({test::source("mic", 48000, 0), test::source("other", 16000, 1)},
                           noDefault ? std::nullopt : std::optional<std::string>("mic"));
    EXPECT_EQ(whatOf(rig.run(rig.recorder->startRecording(false))), "未检测到麦克风，请连接麦克风后重试");
    EXPECT_EQ(rig.system->startCount(), 0);
    EXPECT_EQ(rig.log->count("Audio engine start failed"), 0u);
    EXPECT_EQ(rig.log->count("ch (attempt 1)"), 1u);
  }
}

TEST(AudioRecorderTest, PermissionAndSoundServerFailuresComeBeforeAnyCapture) {
  Rig rig;
  auto monitor = test::source("spk.monitor", 44100, 2);
  monitor.isMonitor = true;
  rig.system->setSources({monitor}, "spk.monitor");
  EXPECT_EQ(whatOf(rig.run(rig.recorder->startRecording(true))), "Microphone permission required");
  EXPECT_EQ(rig.log->count("Microphone access not granted: status=denied/restricted"), 1u);
  rig.system->setUnavailable(true);
  EXPECT_EQ(whatOf(rig.run(rig.recorder->startRecording(true))), "Audio engine not available");
  EXPECT_TRUE(rig.system->streams().empty());
}

TEST(AudioRecorderTest, AStopDuringTheStartCancelsItAndStopsItsEngine) {
  Rig rig;
  rig.system->holdStarts();
  auto start = rig.spawn(rig.recorder->startRecording(true));
  ASSERT_TRUE(rig.runUntil([&] { return rig.system->hasHeldStart(); }));
  rig.recorder->stopRecording();
  rig.system->release();
  ASSERT_TRUE(rig.runUntil([&] { return start->done; }));
  EXPECT_TRUE(isCancellation(start->error));
  EXPECT_FALSE(rig.recorder->isRecording());
  ASSERT_TRUE(rig.runUntil([&] { return rig.stream(0)->stopped; }));
}

TEST(AudioRecorderTest, AnImmediateStopDropsChunksOnTheirWayAndADrainingStopDeliversThem) {
  for (const bool drain : {false, true}) {
    SCOPED_TRACE(drain ? "drain" : "immediate");
    Rig rig;
    ASSERT_EQ(rig.run(rig.recorder->startRecording(true)), nullptr);
    const auto engine = rig.stream(0);
    // Converted on their own queue, then queued for the main thread, which is not running.
    ASSERT_TRUE(rig.system->push(engine, floats({0.25f, 0.5f})));
    ASSERT_TRUE(rig.system->push(engine, floats({-0.25f})));
    if (drain) {
      ASSERT_EQ(rig.run(rig.recorder->stopRecordingAndDrain()), nullptr);
      EXPECT_EQ(rig.heard, (std::vector<int16_t>{8192, 16384, -8192}));
      EXPECT_TRUE(engine->finished);
      EXPECT_EQ(rig.recorder->bufferedByteCount(), 6);
    } else {
      rig.recorder->stopRecording();
      rig.main.run_for(50ms);
      EXPECT_TRUE(rig.heard.empty());
      EXPECT_TRUE(engine->stopped);
    }
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_EQ(rig.log->count("Recording stopped (buffered: "), 1u);
  }
}

TEST(AudioRecorderTest, ADrainOvertakenByAStopAndANewStartLeavesTheNewRecordingAlone) {
  Rig rig;
  ASSERT_EQ(rig.run(rig.recorder->startRecording(true)), nullptr);
  const auto first = rig.stream(0);
  auto drain = rig.spawn(rig.recorder->stopRecordingAndDrain());
  ASSERT_TRUE(rig.runUntil([&] { return first->finished; }));
  rig.recorder->stopRecording();
  ASSERT_EQ(rig.run(rig.recorder->startRecording(true)), nullptr);
  ASSERT_TRUE(rig.runUntil([&] { return drain->done; }));
  EXPECT_EQ(drain->error, nullptr);
  EXPECT_TRUE(rig.recorder->isRecording());
  ASSERT_TRUE(rig.system->push(rig.stream(1), floats({0.5f})));
  ASSERT_TRUE(rig.runUntil([&] { return !rig.heard.empty(); }));
  EXPECT_EQ(rig.heard, (std::vector<int16_t>{16384}));
  // Draining a recorder that is not recording is an immediate stop.
  rig.recorder->stopRecording();
  const auto generation = rig.recorder->recordingGeneration();
  ASSERT_EQ(rig.run(rig.recorder->stopRecordingAndDrain()), nullptr);
  EXPECT_EQ(rig.recorder->recordingGeneration(), generation + 1);
}

TEST(AudioRecorderTest, AManualRouteRecordsFromThatDeviceOrFailsWhenItIsGone) {
  Rig rig;
  rig.system->setSources({test::source("mic", 16000, 1, "Desk mic"),
                          test::source("usb-mic", 48000, 2, "USB mic", {{"device.bus", "usb"}})},
                         "mic");
  EXPECT_EQ(whatOf(rig.run(rig.recorder->startRecording(true, AudioInputRoute::manual("unplugged")))),
            "Recording failed: 所选麦克风不可用，请在设置中重新选择");
  EXPECT_TRUE(rig.system->streams().empty());

  ASSERT_EQ(rig.run(rig.recorder->startRecording(true, AudioInputRoute::manual("usb-mic"))), nullptr);
  const auto capture = rig.stream(0);
  EXPECT_EQ(capture->options.source, "usb-mic");
  EXPECT_EQ(capture->options.format, platform::kSpeechFormat);
  EXPECT_EQ(capture->options.framesPerBuffer, 1024u);
  EXPECT_EQ(rig.log->count("[AudioRoute] selected device=USB mic uid=" + AudioInputDevices::uidFingerprint("usb-mic") +
                           " transport=usb reason=manual"),
            1u);
  ASSERT_TRUE(rig.system->push(capture, shorts({1, 2, 3})));
  ASSERT_TRUE(rig.system->push(capture, shorts({4})));
  ASSERT_EQ(rig.run(rig.recorder->stopRecordingAndDrain()), nullptr);
  EXPECT_EQ(rig.heard, (std::vector<int16_t>{1, 2, 3, 4}));
}

TEST(AudioRecorderTest, ADeviceChangeMidRecordingContinuesOnThePinnedDeviceWithEveryChunkInOrder) {
  Rig rig;
  ASSERT_EQ(rig.run(rig.recorder->startRecording(true)), nullptr);
  const auto engine = rig.stream(0);
  ASSERT_TRUE(rig.system->push(engine, floats({0.5f, 0.25f})));
  rig.system->event(engine, platform::CaptureEvent::moved);
  ASSERT_TRUE(rig.runUntil([&] { return rig.stream(1) && rig.stream(1)->started; }));
  const auto capture = rig.stream(1);
  EXPECT_EQ(capture->options.source, "mic");
  EXPECT_TRUE(engine->finished);
  ASSERT_TRUE(
      rig.runUntil([&] { return rig.log->count("[AudioRoute] recording continued route=manual gapMs=") == 1; }));
  ASSERT_TRUE(rig.system->push(capture, shorts({7, 8})));
  ASSERT_EQ(rig.run(rig.recorder->stopRecordingAndDrain()), nullptr);
  EXPECT_EQ(rig.heard, (std::vector<int16_t>{16384, 8192, 7, 8}));
  EXPECT_EQ(rig.log->count("[AudioRoute] engine configuration changed mid-recording; pinned=" +
                           AudioInputDevices::uidFingerprint("mic")),
            1u);
  EXPECT_EQ(rig.log->count("reason=manual"), 1u);
  // A second notice for the old engine finds nothing to do.
  rig.system->event(engine, platform::CaptureEvent::moved);
  rig.main.run_for(20ms);
  EXPECT_EQ(rig.system->streams().size(), 2u);
}

TEST(AudioRecorderTest, WhenThePinnedDeviceIsGoneTheRecordingContinuesOnTheNewDefault) {
  Rig rig;
  ASSERT_EQ(rig.run(rig.recorder->startRecording(false)), nullptr);
  rig.system->setSources({test::source("headset", 16000, 1, "Headset")}, "headset");
  rig.system->event(rig.stream(0), platform::CaptureEvent::failed);
  ASSERT_TRUE(rig.runUntil([&] { return rig.log->count("recording continued route=system_default") == 1; }));
  EXPECT_EQ(
      rig.log->count("[AudioRoute] continue on manual failed: Recording failed: 所选麦克风不可用，请在设置中重新选择"),
      1u);
  EXPECT_EQ(rig.stream(1)->options.source, "headset");
  EXPECT_TRUE(rig.recorder->isRecording());

  // With no device left at all the recording stays marked as recording, without audio.
  Rig bare;
  ASSERT_EQ(bare.run(bare.recorder->startRecording(false)), nullptr);
  bare.system->setSources({}, std::nullopt);
  bare.system->event(bare.stream(0), platform::CaptureEvent::failed);
  ASSERT_TRUE(bare.runUntil(
      [&] { return bare.log->count("[AudioRoute] no input device available after configuration change") == 1; }));
  EXPECT_TRUE(bare.recorder->isRecording());
}

TEST(AudioRecorderTest, AStopWhileTheContinuationWaitsEndsItWithoutANewCapture) {
  Rig rig;
  ASSERT_EQ(rig.run(rig.recorder->startRecording(false)), nullptr);
  // Hold the audio-engine queue so the continuation waits for the old engine's stop.
  std::promise<void> gate;
  rig.services->engineQueue().post([opened = gate.get_future().share()] { opened.wait(); });
  rig.system->event(rig.stream(0), platform::CaptureEvent::moved);
  ASSERT_TRUE(rig.runUntil([&] { return rig.log->count("engine configuration changed mid-recording") == 1; }));
  rig.recorder->stopRecording();
  gate.set_value();
  ASSERT_TRUE(rig.runUntil([&] { return rig.stream(0)->finished; }));
  rig.main.run_for(50ms);
  EXPECT_EQ(rig.system->streams().size(), 1u);
  EXPECT_EQ(rig.log->count("recording continued"), 0u);
  EXPECT_FALSE(rig.recorder->isRecording());
}

TEST(AudioRecorderTest, OneWarmUpServesEveryCallerAndNeedsAMicrophone) {
  Rig rig;
  auto first = rig.spawn(rig.recorder->warmUp());
  auto second = rig.spawn(rig.recorder->warmUp());
  ASSERT_TRUE(rig.runUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(rig.system->startCount(), 1);
  EXPECT_EQ(rig.log->count("AudioRecorder warmup completed"), 1u);
  ASSERT_EQ(rig.run(rig.recorder->warmUp()), nullptr);
  EXPECT_EQ(rig.system->startCount(), 1);
  ASSERT_TRUE(rig.runUntil([&] { return rig.stream(0)->stopped; }));

  Rig muted;
  muted.system->setSources({}, std::nullopt);
  ASSERT_EQ(muted.run(muted.recorder->warmUp()), nullptr);
  EXPECT_EQ(muted.log->count("Warmup skipped: microphone not authorized"), 1u);
  EXPECT_TRUE(muted.system->streams().empty());
}

TEST(AudioRecorderTest, TheLevelMapsMinus60To0DecibelsAndNoticesTheFirstSound) {
  Rig rig;
  ASSERT_EQ(rig.run(rig.recorder->startRecording(false, AudioInputRoute::manual("mic"))), nullptr);
  const auto capture = rig.stream(0);
  const struct {
    const char* name;
    std::vector<std::byte> chunk;
    double average, peak;
    bool detected;
  } kCases[] = {
      {"one byte", {std::byte{0x7f}}, 0, 0, false},
      {"silence", shorts(std::vector<int16_t>(64, 0)), 0, 0, false},
      {"-20 dBFS square", shorts({3277, -3277, 3277, -3277}), 40.0 / 60, 40.0 / 60, true},
      {"full scale", shorts(std::vector<int16_t>(64, -32768)), 1, 1, true},
      {"silence again", shorts(std::vector<int16_t>(64, 0)), 0, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto before = rig.heard.size();
    ASSERT_TRUE(rig.system->push(capture, c.chunk));
    ASSERT_TRUE(rig.runUntil([&] { return rig.heard.size() > before || c.chunk.size() < 2; }));
    rig.main.run_for(10ms);
    EXPECT_NEAR(rig.recorder->audioLevel().average, c.average, 1e-3);
    EXPECT_NEAR(rig.recorder->audioLevel().peak, c.peak, 1e-3);
    EXPECT_EQ(rig.recorder->hasDetectedAudio(), c.detected);
  }
  rig.recorder->stopRecording();
  EXPECT_EQ(rig.recorder->audioLevel(), AudioLevel{});
}

TEST(AudioRecorderTest, TheBufferedRecordingExportsAsWavAndM4A) {
  Rig rig;
  ASSERT_EQ(rig.run(rig.recorder->startRecording(true, AudioInputRoute::manual("mic"))), nullptr);
  for (int i = 0; i < 3 * 16000 / 1000; ++i)
    ASSERT_TRUE(rig.system->push(rig.stream(0), shorts(std::vector<int16_t>(1000, int16_t(i * 100)))));
  ASSERT_EQ(rig.run(rig.recorder->stopRecordingAndDrain()), nullptr);
  EXPECT_EQ(rig.recorder->bufferedByteCount(), 96000);
  EXPECT_EQ(rig.log->count("Recording stopped (buffered: 96000 bytes, duration: "), 1u);
  const auto wav = rig.recorder->exportWAV();
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 96044u);

  std::optional<std::vector<uint8_t>> m4a;
  auto exported =
      rig.spawn([](std::shared_ptr<AudioRecorder> r, std::optional<std::vector<uint8_t>>& out) -> awaitable<void> {
        out = co_await r->exportM4A();
      }(rig.recorder, m4a));
  ASSERT_TRUE(rig.runUntil([&] { return exported->done; }));
  ASSERT_TRUE(m4a);
  ASSERT_GT(m4a->size(), 8u);
  EXPECT_EQ(std::string(m4a->begin() + 4, m4a->begin() + 8), "ftyp");
  // Stored as M4A, read back for a re-run: the same length to the sample.
  const auto back = AudioRecorder::transcodeToWAV(*m4a);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 96044u);

  rig.recorder->clearBuffer();
  EXPECT_EQ(rig.recorder->bufferedByteCount(), 0);
  EXPECT_FALSE(rig.recorder->exportWAV());
  EXPECT_EQ(rig.log->count("Cannot export WAV: audio buffer is empty"), 1u);
}

TEST(AudioRecorderTest, TranscodingGivesAnEmptyWavForAFileWithoutSoundAndNothingForDamage) {
  const auto silent = platform::M4AEncoder::encode({}, 1, 16000);
  const auto empty = AudioRecorder::transcodeToWAV(silent);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 44u);
  const std::vector<uint8_t> junk(500, 0x5a);
  EXPECT_FALSE(AudioRecorder::transcodeToWAV(junk));
  EXPECT_FALSE(AudioRecorder::transcodeToWAV({}));
}

TEST(AudioRecorderTest, M4AEncodingRefusesPcmWithoutAWholeFrame) {
  const struct {
    std::vector<uint8_t> pcm;
    const char* error;
  } kCases[] = {{{}, "Audio export failed: PCM buffer is empty"},
                {{1}, "Audio export failed: Failed to allocate PCM buffer"}};
  for (const auto& c : kCases) {
    try {
      AudioRecorder::encodeM4A(c.pcm, 1, 16000);
      ADD_FAILURE() << "no error";
    } catch (const RecorderError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  EXPECT_EQ(AudioRecorder::m4aChunkFrames(25 * 16000, 16000), 160000);
}

}  // namespace
}  // namespace parlix
