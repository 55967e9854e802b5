// Conversion to 16 kHz mono 16-bit: pass-through, downmix, rounding and clipping, and
// resampling that keeps length, loudness and order across buffers.
#include "Platform/Audio/SpeechFormatConverter.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Audio/AudioError.h"

namespace parlix::platform {
namespace {

std::span<const std::byte> bytesOf(const auto& samples) { return std::as_bytes(std::span(samples)); }

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

double rms(const std::vector<int16_t>& samples, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(to - from)) / 32768.0;
}

TEST(SpeechFormatConverterTest, SpeechFormatPassesThroughUnchanged) {
  SpeechFormatConverter converter(kSpeechFormat);
  EXPECT_TRUE(converter.passesThrough());
  const std::vector<int16_t> input{1, -2, 32767, -32768, 7};
  // A trailing half frame is left out.
  auto bytes = bytesOf(input);
  const auto out = converter.convert(bytes.first(bytes.size() - 1));
  EXPECT_EQ(samplesOf(out), (std::vector<int16_t>{1, -2, 32767, -32768}));
  EXPECT_TRUE(converter.flush().empty());
}

TEST(SpeechFormatConverterTest, SameRateAveragesChannelsRoundsAndClips) {
  SpeechFormatConverter floats({SampleType::float32, 16000, 2});
  EXPECT_FALSE(floats.resamples());
  const std::vector<float> stereo{0.5f, 0.25f, 1.5f, 1.5f, -1.0f, -1.0f, -3.0f, 2.0f, 0.0f, 1e-6f};
  EXPECT_EQ(samplesOf(floats.convert(bytesOf(stereo))), (std::vector<int16_t>{12288, 32767, -32768, -16384, 0}));

  SpeechFormatConverter shorts({SampleType::int16, 16000, 3});
  const std::vector<int16_t> three{300, 600, 900, -32768, -32768, -32768};
  EXPECT_EQ(samplesOf(shorts.convert(bytesOf(three))), (std::vector<int16_t>{600, -32768}));
}

TEST(SpeechFormatConverterTest, OutputRoomFollowsTheRateRatioPlus32Frames) {
  EXPECT_EQ(SpeechFormatConverter({SampleType::float32, 48000, 1}).outputCapacity(512), 203u);
  EXPECT_EQ(SpeechFormatConverter({SampleType::float32, 44100, 1}).outputCapacity(512), 218u);
}

TEST(SpeechFormatConverterTest, ResamplingInSmallBuffersKeepsLengthAndLevelAndDropsWhatCannotBeKept) {
  // One second of 48 kHz stereo: 440 Hz at half scale on both channels, plus a 10 kHz tone
  // on the left only that 16 kHz cannot carry.
  constexpr int kRate = 48000;
  std::vector<float> stereo(kRate * 2);
  for (int i = 0; i < kRate; ++i) {
    const double t = double(i) / kRate;
    const double low = 0.5 * std::sin(2 * std::numbers::pi * 440 * t);
    stereo[2 * i] = float(low + 0.4 * std::sin(2 * std::numbers::pi * 10000 * t));
    stereo[2 * i + 1] = float(low - 0.4 * std::sin(2 * std::numbers::pi * 10000 * t));
  }
  SpeechFormatConverter converter({SampleType::float32, kRate, 2});
  ASSERT_TRUE(converter.resamples());
  std::vector<uint8_t> all;
  const auto bytes = bytesOf(stereo);
  for (std::size_t at = 0; at < bytes.size(); at += 512 * 8) {
    auto chunk = converter.convert(bytes.subspan(at, std::min<std::size_t>(512 * 8, bytes.size() - at)));
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  auto tail = converter.flush();
  EXPECT_FALSE(tail.empty());
  all.insert(all.end(), tail.begin(), tail.end());
  const auto out = samplesOf(all);
  ASSERT_EQ(out.size(), 16000u);
  // The channels cancel the 10 kHz tone and leave the 440 Hz one, whose RMS is 0.5/√2.
  EXPECT_NEAR(rms(out, 1000, 15000), 0.5 / std::sqrt(2.0), 0.005);
  // In step with the input: the filter adds no delay.
  for (int i = 2000; i < 2100; ++i) {
    EXPECT_NEAR(out[i] / 32768.0, 0.5 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0), 0.01) << i;
  }
}

TEST(SpeechFormatConverterTest, UnusableFormatsAreRefused) {
  for (const AudioFormat format : {AudioFormat{SampleType::float32, 0, 1}, AudioFormat{SampleType::int16, 16000, 0},
                                   AudioFormat{SampleType::float32, -5, 2}}) {
    EXPECT_THROW(SpeechFormatConverter{format}, AudioError);
  }
}

}  // namespace
}  // namespace parlix::platform
