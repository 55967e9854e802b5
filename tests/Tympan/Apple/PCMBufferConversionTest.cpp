// Checking PCM chunks and turning them into audio buffers.
#include "Tympan/Apple/PCMBufferConversion.h"

#include <gtest/gtest.h>

#include "tests/Tympan/Apple/AppleTestSupport.h"

namespace parlix {
namespace {

using test::sharedError;
using test::sharedErrorOf;
constexpr auto kInvalid = SharedError::Case::audioInvalidFormat;

// A chunk of `bytes` bytes in a format, and the error expected of it ("no error").
struct PcmCase {
  const char* name;
  size_t bytes;
  int64_t sampleRate;
  int64_t channels;
  std::string expected;
};

TEST(PCMBufferConversionTest, ValidationNamesTheFirstProblem) {
  const PcmCase kCases[] = {
      {"empty", 0, 16000, 1, sharedError(kInvalid, "Empty audio data")},
      {"odd mono, alignment before rate", 3, 0, 1, sharedError(kInvalid, "Data size 3 not aligned to frame size 2")},
      {"stereo not a multiple of 4", 6, 16000, 2, sharedError(kInvalid, "Data size 6 not aligned to frame size 4")},
      {"44.1 kHz mono", 3200, 44100, 1, "no error"},
      {"48 kHz", 3200, 48000, 1, "no error"},
      {"48001 Hz", 3200, 48001, 1, sharedError(kInvalid, "Invalid sample rate: 48001")},
      {"0 Hz", 3200, 0, 1, sharedError(kInvalid, "Invalid sample rate: 0")},
      {"96 kHz", 3200, 96000, 1, sharedError(kInvalid, "Invalid sample rate: 96000")},
      {"three channels", 6, 16000, 3, sharedError(kInvalid, "Invalid channel count: 3")},
      {"no channels", 4, 16000, 0, sharedError(kInvalid, "Data size 4 not aligned to frame size 0")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data(c.bytes, 1);
    EXPECT_EQ(sharedErrorOf([&] { validatePCMData(data, c.sampleRate, c.channels); }), c.expected);
  }
}

TEST(PCMBufferConversionTest, ConvertsMonoAndSplitsStereoIntoPlanes) {
  std::vector<int16_t> samples(1600);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 - 20000);
  const auto mono = makePCMBuffer(test::pcmBytes(samples), 16000, 1);
  EXPECT_EQ(mono.format(), (platform::PcmFormat{16000, 1}));
  ASSERT_EQ(mono.frameLength(), 1600u);
  EXPECT_EQ(mono.frameCapacity(), 1600u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), mono.int16ChannelData(0)));

  const std::vector<int16_t> interleaved = {1, -2, 3, -4};
  const auto stereo = makePCMBuffer(test::pcmBytes(interleaved), 44100, 2);
  ASSERT_EQ(stereo.frameLength(), 2u);
  EXPECT_EQ(stereo.format().sampleRate, 44100);
  EXPECT_EQ(stereo.int16ChannelData(0)[0], 1);
  EXPECT_EQ(stereo.int16ChannelData(0)[1], 3);
  EXPECT_EQ(stereo.int16ChannelData(1)[0], -2);
  EXPECT_EQ(stereo.int16ChannelData(1)[1], -4);
}

TEST(PCMBufferConversionTest, ConversionRefusesWhatNoBufferCanHold) {
  const PcmCase kCases[] = {
      {"empty", 0, 16000, 1, sharedError(kInvalid, "Empty audio data")},
      {"odd", 3201, 16000, 1, sharedError(kInvalid, "Data size not aligned to frame size")},
      {"no channels", 4, 16000, 0, sharedError(kInvalid, "Data size not aligned to frame size")},
      {"zero rate", 4, 0, 1, sharedError(kInvalid, "Failed to create AVAudioFormat")},
      {"three channels", 6, 16000, 3, "no error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data(c.bytes, 1);
    EXPECT_EQ(sharedErrorOf([&] { makePCMBuffer(data, c.sampleRate, c.channels); }), c.expected);
  }
}

}  // namespace
}  // namespace parlix
