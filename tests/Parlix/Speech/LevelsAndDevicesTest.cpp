// Band levels, the device list's rules and the recording buffer's failure paths.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "Parlix/Speech/AudioBandMeter.h"
#include "Parlix/Speech/AudioInputDevice.h"
#include "Parlix/Speech/Fnv1a.h"
#include "Parlix/Speech/RecordingBuffer.h"
#include "tests/Parlix/Speech/ScriptedAudioSystem.h"

namespace parlix {
namespace {

std::vector<float> tone(double hz, double rate, std::size_t count, double amplitude = 1.0) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return out;
}

TEST(AudioBandMeterTest, FramesAndBandEdgesFollowTheSampleRate) {
  const struct {
    double rate;
    std::size_t frame, lowEnd, midEnd;
  } kCases[] = {
      {16000, 512, 9, 64}, {48000, 1024, 6, 42}, {32000, 1024, 9, 64}, {31999, 512, 4, 32}, {0.5, 512, 256, 256}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rate);
    AudioBandMeter meter(c.rate);
    EXPECT_EQ(meter.frameSize(), c.frame);
    EXPECT_EQ(meter.lowEnd(), c.lowEnd);
    EXPECT_EQ(meter.midEnd(), c.midEnd);
  }
  EXPECT_EQ(AudioBandMeter(0.5).sampleRate(), 1);
}

TEST(AudioBandMeterTest, ShortChunksKeepTheLastLevelsAndSilenceReadsZero) {
  AudioBandMeter meter(16000);
  EXPECT_EQ(meter.process(tone(1000, 16000, 300)), AudioBandLevels{});
  // The kept 300 samples and these 212 complete a frame.
  const auto levels = meter.process(tone(1000, 16000, 212));
  EXPECT_GT(levels.mid, 0.9);
  EXPECT_EQ(meter.process(tone(1000, 16000, 100)), levels);
  AudioBandMeter quiet(16000);
  EXPECT_EQ(quiet.process(std::vector<float>(1024, 0.0f)), AudioBandLevels{});
}

TEST(AudioBandMeterTest, ToneEnergyLandsInItsBand) {
  const struct {
    double hz;
    double low, mid, high;
  } kCases[] = {{1000, 0, 1, 0}, {150, 1, 0, 0}, {5000, 0, 0, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hz);
    AudioBandMeter meter(16000);
    const auto levels = meter.process(tone(c.hz, 16000, 1024));
    EXPECT_NEAR(levels.low, c.low, 0.2);
    EXPECT_NEAR(levels.mid, c.mid, 0.2);
    EXPECT_NEAR(levels.high, c.high, 0.2);
  }
  // Two frames in one chunk average their energies before the logarithm: a loud frame
  // and a silent one read as the loud one 3 dB down.
  AudioBandMeter meter(16000);
  auto both = tone(1000, 16000, 512, 0.01);
  both.resize(1024, 0.0f);
  AudioBandMeter single(16000);
  const double alone = single.process(tone(1000, 16000, 512, 0.01)).mid;
  EXPECT_NEAR(meter.process(both).mid, alone - 10 * std::log10(2.0) / 40 / 0.88, 1e-3);
  EXPECT_EQ(AudioBandMeter::level(0, 0), 0);
  EXPECT_EQ(AudioBandMeter::level(1, 0), 1);
}

TEST(AudioInputDevicesTest, ListingLeavesOutMonitorsAndOrdersDefaultWiredThenBluetoothByName) {
  auto monitor = test::source("spk.monitor", 44100, 2, "Monitor");
  monitor.isMonitor = true;
  const std::vector<platform::AudioSourceInfo> sources{
      test::source("bt-b", 16000, 1, "b headset", {{"device.bus", "bluetooth"}}),
      test::source("usb", 48000, 2, "Zoom USB", {{"device.bus", "usb"}}),
      monitor,
      test::source("silent", 48000, 0, "No channels"),
      test::source("nameless", 48000, 1, ""),
      test::source("bt-a", 16000, 1, "A headset", {{"device.api", "bluez5"}, {"api.bluez5.profile", "bap-duplex"}}),
      test::source("internal", 48000, 2, "alpha internal",
                   {{"device.api", "alsa"}, {"device.form_factor", "internal"}}),
      test::source("bt-default", 16000, 1, "Z headset", {{"device.bus", "bluetooth"}}),
  };
  const auto devices = AudioInputDevices::fromSources(sources, "bt-default");
  std::vector<std::string> ids;
  for (const auto& d : devices) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"bt-default", "internal", "usb", "nameless", "bt-a", "bt-b"}));
  EXPECT_TRUE(devices[0].isDefault);
  EXPECT_EQ(devices[1].transport, AudioInputTransport::builtIn);
  EXPECT_EQ(devices[2].inputChannelCount, 2u);
  EXPECT_EQ(devices[3].name, "未知麦克风");
  EXPECT_EQ(devices[3].transport, AudioInputTransport::virtualDevice);
  EXPECT_EQ(devices[4].transport, AudioInputTransport::bluetoothLE);
  EXPECT_EQ(AudioInputDevices::transport({{"device.api", "alsa"}, {"device.bus", "ieee1394"}}),
            AudioInputTransport::fireWire);
  EXPECT_EQ(AudioInputDevices::transport({{"device.api", "jack"}}), AudioInputTransport::other);
  EXPECT_EQ(kAudioInputTransportTable.raw(AudioInputTransport::other), "other");
  EXPECT_EQ(kAudioInputTransportTable.parse("wifi"), std::nullopt);
}

TEST(AudioInputDevicesTest, IdentifiersReachTheLogOnlyAsFingerprints) {
  EXPECT_EQ(fnv1a64Hex(""), "cbf29ce484222325");
  EXPECT_EQ(AudioInputDevices::uidFingerprint(""), "CBF29CE4");
  EXPECT_EQ(fnv1a64Hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(AudioInputDevices::uidFingerprint("mic").size(), 8u);
}

TEST(RecordingBufferTest, ASpoolWriteFailureSendsTheRestToMemoryInOrder) {
  ::signal(SIGXFSZ, SIG_IGN);
  RecordingBuffer buffer;
  ASSERT_EQ(buffer.restart(), std::nullopt);
  EXPECT_EQ(buffer.append(std::vector<uint8_t>(100, 1)), std::nullopt);
  rlimit limit{150, 150};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_NE(buffer.append(std::vector<uint8_t>(100, 2)), std::nullopt);
  limit = {RLIM_INFINITY, RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // Memory holds something now, so the next chunk goes there too (the spool would take it).
  EXPECT_EQ(buffer.append(std::vector<uint8_t>(10, 3)), std::nullopt);
  EXPECT_EQ(buffer.byteCount(), 210);
  const auto all = buffer.read().bytes.toVector();
  ASSERT_EQ(all.size(), 210u);
  EXPECT_EQ(all[99], 1);
  EXPECT_EQ(all[100], 2);
  EXPECT_EQ(all[209], 3);
  buffer.clear();
  EXPECT_EQ(buffer.byteCount(), 0);
}

TEST(RecordingBufferTest, AnUnreadableSpoolStillGivesTheRestAndSaysSo) {
  ::signal(SIGXFSZ, SIG_IGN);
  RecordingBuffer buffer;
  ASSERT_EQ(buffer.restart(), std::nullopt);
  buffer.append(std::vector<uint8_t>(100, 1));
  rlimit limit{100, 100};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  buffer.append(std::vector<uint8_t>(20, 2));
  // The spool's file is swapped for one that can be neither read nor mapped.
  const int writeOnly = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(::dup2(writeOnly, buffer.spool()->descriptor()), 0);
  ::close(writeOnly);
  const auto contents = buffer.read();
  EXPECT_NE(contents.readError, std::nullopt);
  EXPECT_EQ(contents.bytes.toVector(), std::vector<uint8_t>(20, 2));
}

TEST(RecordingBufferTest, WithoutASpoolEverythingIsKeptInMemory) {
  RecordingBuffer buffer("/nonexistent/folder");
  EXPECT_NE(buffer.restart(), std::nullopt);
  buffer.append(std::vector<uint8_t>{1, 2});
  buffer.append(std::vector<uint8_t>{3});
  EXPECT_EQ(buffer.read().bytes.toVector(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(buffer.read().readError, std::nullopt);
}

}  // namespace
}  // namespace parlix
