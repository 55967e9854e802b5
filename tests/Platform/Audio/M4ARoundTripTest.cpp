// M4A written by the encoder and read back by the decoder: the exact length, the sound,
// and a file without sound.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "Platform/Audio/AudioFileDecoder.h"
#include "Platform/Audio/M4AEncoder.h"

namespace parlix::platform {
namespace {

std::vector<int16_t> tone(std::size_t count) {
  std::vector<int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = int16_t(8000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
  return out;
}

TEST(M4ARoundTripTest, DecodingGivesBackExactlyTheEncodedLengthAndSound) {
  for (const std::size_t count : {1000u, 16000u, 48000u, 320005u}) {
    SCOPED_TRACE(count);
    const auto pcm = tone(count);
    const auto m4a = M4AEncoder::encode(pcm, 1, 16000);
    ASSERT_EQ(std::string(m4a.begin() + 4, m4a.begin() + 8), "ftyp");
    const auto decoded = AudioFileDecoder::decodeBytes(m4a, {});
    ASSERT_EQ(decoded.samples.size(), count);
    // In step and close: no delay from the encoder's priming, 25 dB or better away from
    // the first and last frame (where the codec's window starts and ends).
    double signal = 0, noise = 0;
    for (std::size_t i = 1024; i + 1024 < count; ++i) {
      signal += double(pcm[i]) * pcm[i];
      noise += (double(decoded.samples[i]) - pcm[i]) * (double(decoded.samples[i]) - pcm[i]);
    }
    if (count > 4096) {
      EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 25.0);
    }
  }
}

TEST(M4ARoundTripTest, AFileWithoutSoundIsEmptyOnlyWhenTheCallerAcceptsIt) {
  const auto m4a = M4AEncoder::encode({}, 1, 16000);
  AudioFileDecoder::Options options;
  EXPECT_THROW(AudioFileDecoder::decodeBytes(m4a, options), AudioFileError);
  options.acceptEmpty = true;
  EXPECT_TRUE(AudioFileDecoder::decodeBytes(m4a, options).samples.empty());
}

}  // namespace
}  // namespace parlix::platform
