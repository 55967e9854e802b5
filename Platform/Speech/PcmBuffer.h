// A buffer of 16-bit integer PCM audio, one plane per channel: what the recogniser and
// the analyser take as input.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace parlix::platform {

// The format of a PcmBuffer: 16-bit signed integers, non-interleaved.
struct PcmFormat {
  double sampleRate = 0;
  int channels = 0;

  // nullopt for a format no buffer can have: a sample rate that is not a positive finite
  // number, or a channel count outside 1…kMaxChannels.
  static std::optional<PcmFormat> make(double sampleRate, int channels);
  static constexpr int kMaxChannels = 64;

  bool operator==(const PcmFormat&) const = default;
};

// A value; copies are independent. Any thread, one at a time.
class PcmBuffer {
 public:
  // Capacity in frames; the frame length starts at 0.
  PcmBuffer(PcmFormat format, uint32_t frameCapacity);

  const PcmFormat& format() const { return format_; }
  uint32_t frameCapacity() const { return frameCapacity_; }
  uint32_t frameLength() const { return frameLength_; }
  // Clamped to the capacity.
  void setFrameLength(uint32_t frames);

  // The samples of one channel, frameCapacity() long; only the first frameLength() count.
  int16_t* int16ChannelData(int channel) { return planes_[static_cast<size_t>(channel)].data(); }
  const int16_t* int16ChannelData(int channel) const { return planes_[static_cast<size_t>(channel)].data(); }

  // The first frameLength() frames mixed down to one channel (the mean of the channels).
  std::vector<int16_t> monoSamples() const;

 private:
  PcmFormat format_;
  uint32_t frameCapacity_;
  uint32_t frameLength_ = 0;
  std::vector<std::vector<int16_t>> planes_;
};

}  // namespace parlix::platform
