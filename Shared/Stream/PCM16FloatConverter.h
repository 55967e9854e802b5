// 16-bit little-endian PCM bytes to floating-point samples in [-1, 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace parlix {

// A value owned by one audio path; its buffer is reused so that converting blocks of
// equal size allocates nothing. Not shared between threads.
class PCM16FloatConverter {
 public:
  struct InPlaceResult {
    std::size_t sampleCount = 0;
    bool resized = false;  // the buffer had to grow; shrinking reports false
    bool operator==(const InPlaceResult&) const = default;
  };

  // sample = int16 × 2^-15; a trailing odd byte is ignored.
  static std::vector<float> convert(std::span<const uint8_t> bytes);
  // Fewer than 2 bytes: (0, false) and the buffer untouched. Otherwise the buffer is made
  // exactly as long as the sample count and overwritten.
  InPlaceResult convertInPlace(std::span<const uint8_t> bytes);
  const std::vector<float>& currentSamples() const { return currentSamples_; }

 private:
  std::vector<float> currentSamples_;
};

}  // namespace parlix
