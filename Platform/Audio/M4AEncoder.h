// Encodes 16-bit PCM as AAC in an MPEG-4 audio file (.m4a), built in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace parlix::platform {

// Stateless; any thread. FFmpeg's own AAC encoder at 48 kb/s per channel; the file
// carries the encoder's priming as an edit list, so decoders give back the input's
// length.
struct M4AEncoder {
  // `pcm`: interleaved samples; a trailing partial frame is dropped. Throws AudioError
  // (invalidFormat for an unusable rate or channel count, codecFailed otherwise).
  static std::vector<uint8_t> encode(std::span<const int16_t> pcm, int channels, int sampleRate);
};

}  // namespace parlix::platform
