// A buffer of 16-bit integer PCM audio, one plane per channel.
#include "Platform/Speech/PcmBuffer.h"

#include <algorithm>
#include <cmath>

namespace parlix::platform {

std::optional<PcmFormat> PcmFormat::make(double sampleRate, int channels) {
  if (!std::isfinite(sampleRate) || sampleRate <= 0) return std::nullopt;
  if (channels < 1 || channels > kMaxChannels) return std::nullopt;
  return PcmFormat{sampleRate, channels};
}

PcmBuffer::PcmBuffer(PcmFormat format, uint32_t frameCapacity)
    : format_(format),
      frameCapacity_(frameCapacity),
      planes_(static_cast<size_t>(std::max(format.channels, 0)), std::vector<int16_t>(frameCapacity)) {}

void PcmBuffer::setFrameLength(uint32_t frames) { frameLength_ = std::min(frames, frameCapacity_); }

std::vector<int16_t> PcmBuffer::monoSamples() const {
  if (planes_.size() == 1) return {planes_[0].begin(), planes_[0].begin() + frameLength_};
  std::vector<int16_t> mono(frameLength_);
  if (planes_.empty()) return mono;
  for (uint32_t f = 0; f < frameLength_; ++f) {
    int64_t sum = 0;
    for (const auto& plane : planes_) sum += plane[f];
    mono[f] = static_cast<int16_t>(sum / static_cast<int64_t>(planes_.size()));
  }
  return mono;
}

}  // namespace parlix::platform
