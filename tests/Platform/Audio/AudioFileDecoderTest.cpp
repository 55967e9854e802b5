// Recorded audio of the common formats becomes 16 kHz mono PCM; files that are not audio,
// or not files, fail with an error that says which.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Audio/AudioFileDecoder.h"
#include "Platform/Paths/Paths.h"

namespace parlix::platform {
namespace {

namespace fs = std::filesystem;

fs::path scratch() {
  const fs::path dir = Paths::cacheHome() / "audio-files";
  fs::create_directories(dir);
  return dir;
}

// A 16-bit WAV as written by a recorder; `streamed` leaves the sizes unknown (0xFFFFFFFF)
// as a program writing to a pipe does.
fs::path writeWav(const std::string& name, const std::vector<std::int16_t>& samples, bool streamed) {
  auto u32 = [](std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const fs::path file = scratch() / name;
  std::ofstream out(file, std::ios::binary);
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(out, streamed ? 0xFFFFFFFFu : 36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(out, 16);
  u16(out, 1);
  u16(out, 1);
  u32(out, 16000);
  u32(out, 32000);
  u16(out, 2);
  u16(out, 16);
  out.write("data", 4);
  u32(out, streamed ? 0xFFFFFFFFu : bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
  return file;
}

// One second of a 440 Hz tone in a format sox writes, from its own arguments.
fs::path soxFile(const std::string& name, const std::string& format) {
  const fs::path file = scratch() / name;
  const std::string command = "sox -n " + format + " '" + file.string() + "' synth 1 sine 440 vol 0.5 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return file;
}

std::vector<std::int16_t> tone(double seconds) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.17));
  return samples;
}

double rms(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  for (auto s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(AudioFileDecoderTest, PlainAndStreamedWavAt16kHzComeBackSampleForSample) {
  const auto samples = tone(0.5);
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "plain");
    const auto decoded = AudioFileDecoder::decodeFile(writeWav(streamed ? "s.wav" : "p.wav", samples, streamed));
    EXPECT_EQ(decoded.samples, samples);
    EXPECT_EQ(decoded.sampleRate, 16000);
  }
}

TEST(AudioFileDecoderTest, OtherFormatsRatesAndLayoutsBecome16kHzMono) {
  const struct {
    const char* name;
    const char* format;
  } kCases[] = {
      {"stereo-44k.wav", "-r 44100 -c 2 -b 16"},
      {"float-48k-extensible.wav", "-r 48000 -c 2 -e floating-point -b 32"},
      {"mono-8k-24bit.wav", "-r 8000 -c 1 -b 24"},
      {"stereo.flac", "-r 44100 -c 2"},
      {"mono.ogg", "-r 22050 -c 1"},
      {"stereo.aiff", "-r 32000 -c 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto decoded = AudioFileDecoder::decodeFile(soxFile(c.name, c.format));
    // One second, give or take a codec's padding.
    EXPECT_NEAR(decoded.seconds(), 1.0, 0.05);
    EXPECT_GT(rms(decoded.samples), 0.2 * 16384 / std::sqrt(2.0));  // the tone is there, not silence
  }
}

TEST(AudioFileDecoderTest, FilesThatAreNotAudioFailWithTheirReason) {
  const fs::path text = scratch() / "notes.txt";
  std::ofstream(text) << "this is a shopping list, not a recording\n";
  const fs::path empty = scratch() / "empty.wav";
  std::ofstream(empty).flush();
  const fs::path cut = scratch() / "cut.wav";
  {
    std::ofstream(cut, std::ios::binary).write("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
  }
  const fs::path locked = scratch() / "locked.wav";
  writeWav("locked.wav", tone(0.1), false);
  ::chmod(locked.c_str(), 0);
  const bool asRoot = ::geteuid() == 0;

  const struct {
    fs::path file;
    AudioFileError::Code code;
    const char* says;
  } kCases[] = {
      {scratch() / "missing.wav", AudioFileError::Code::notFound, "no such file"},
      {scratch(), AudioFileError::Code::notAFile, "is a directory"},
      {"/dev/null", AudioFileError::Code::notAFile, "not a regular file"},
      {text, AudioFileError::Code::notAudio, "not an audio file"},
      {empty, AudioFileError::Code::notAudio, "not an audio file"},
      {cut, AudioFileError::Code::notAudio, "not an audio file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file.string());
    try {
      AudioFileDecoder::decodeFile(c.file);
      ADD_FAILURE() << "decoded";
    } catch (const AudioFileError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.file.string() + ": "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  if (!asRoot) {
    EXPECT_THROW(AudioFileDecoder::decodeFile(locked), AudioFileError);
  }
}

TEST(AudioFileDecoderTest, ALengthLimitStopsDecodingEarly) {
  AudioFileDecoder::Options options;
  options.maxDuration = std::chrono::seconds(1);
  const auto file = writeWav("long.wav", tone(3.0), false);
  try {
    AudioFileDecoder::decodeFile(file, options);
    ADD_FAILURE() << "decoded";
  } catch (const AudioFileError& e) {
    EXPECT_EQ(e.code(), AudioFileError::Code::tooLong);
  }
}

}  // namespace
}  // namespace parlix::platform
