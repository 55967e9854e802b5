// The shape of interleaved PCM audio: sample type, rate and channel count.
#pragma once

#include <cstddef>

namespace parlix::platform {

enum class SampleType { int16, float32 };

// A value; any thread. Samples are interleaved, little-endian (the machine's order).
struct AudioFormat {
  SampleType sampleType = SampleType::int16;
  int sampleRate = 16000;
  int channels = 1;

  std::size_t bytesPerSample() const { return sampleType == SampleType::int16 ? 2 : 4; }
  std::size_t bytesPerFrame() const { return bytesPerSample() * static_cast<std::size_t>(channels); }
  bool isValid() const { return sampleRate > 0 && channels > 0; }
  bool operator==(const AudioFormat&) const = default;
};

// The one format every recording path of the app ends in: 16 kHz, signed 16-bit, mono.
inline constexpr AudioFormat kSpeechFormat{SampleType::int16, 16000, 1};

}  // namespace parlix::platform
