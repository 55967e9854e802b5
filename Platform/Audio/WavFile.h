// The WAV container the system writes for integer PCM: a fixed 44-byte header followed
// by the samples unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace parlix::platform {

// Stateless; any thread.
struct WavFile {
  static constexpr std::size_t kHeaderBytes = 44;

  // "RIFF", size + 36, "WAVE", a 16-byte "fmt " chunk of integer PCM, "data", size, then
  // `pcm` as given; little-endian throughout, no pad byte after odd data. `sampleRate` is
  // truncated to an integer. Throws AudioError(invalidFormat) when a value does not fit
  // its header field.
  static std::vector<uint8_t> make(std::span<const uint8_t> pcm, int channels, double sampleRate,
                                   int bitsPerSample = 16);
};

}  // namespace parlix::platform
