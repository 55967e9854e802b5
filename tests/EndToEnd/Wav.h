// A small 16-bit mono WAV writer and reader for the multi-process tests' audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace parlix::test {

struct WavAudio {
  int sampleRate = 16000;
  std::vector<std::uint8_t> pcm;  // 16-bit little-endian samples, one channel
};

// A deterministic signal: a tone under seeded noise, so no two chunks of a stream carry
// the same bytes.
std::vector<std::int16_t> testSignal(double seconds, int sampleRate);
void writeWav(const std::filesystem::path& file, const std::vector<std::int16_t>& samples, int sampleRate);
// Only the canonical PCM form (RIFF, "fmt " of 16-bit PCM, one channel, "data"); throws
// std::runtime_error for anything else.
WavAudio readWav(const std::filesystem::path& file);
// The audio cut into chunks of `milliseconds` (the last one may be shorter).
std::vector<std::vector<std::uint8_t>> chunksOf(const WavAudio& audio, int milliseconds);

}  // namespace parlix::test
