// Checking PCM chunks and turning them into audio buffers.
#include "Tympan/Apple/PCMBufferConversion.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

namespace {

// Frame size in bytes, or 0 when the channel count gives none (no or negative channels).
int64_t frameBytes(int64_t channels) { return channels > 0 && channels <= 1 << 20 ? channels * 2 : 0; }

}  // namespace

void validatePCMData(std::span<const uint8_t> data, int64_t sampleRate, int64_t channels) {
  if (data.empty()) throw SharedError::audioInvalidFormat("Empty audio data");
  const int64_t frame = frameBytes(channels);
  const auto size = static_cast<int64_t>(data.size());
  if (frame == 0 || size % frame != 0) {
    throw SharedError::audioInvalidFormat(
        fmt::format("Data size {} not aligned to frame size {}", size, frame == 0 ? channels * 2 : frame));
  }
  if (sampleRate < 1 || sampleRate > 48000) {
    throw SharedError::audioInvalidFormat(fmt::format("Invalid sample rate: {}", sampleRate));
  }
  if (channels != 1 && channels != 2) {
    throw SharedError::audioInvalidFormat(fmt::format("Invalid channel count: {}", channels));
  }
}

platform::PcmBuffer makePCMBuffer(std::span<const uint8_t> data, int64_t sampleRate, int64_t channels) {
  if (data.empty()) throw SharedError::audioInvalidFormat("Empty audio data");
  const int64_t frame = frameBytes(channels);
  if (frame == 0 || static_cast<int64_t>(data.size()) % frame != 0) {
    throw SharedError::audioInvalidFormat("Data size not aligned to frame size");
  }
  const auto format = channels <= platform::PcmFormat::kMaxChannels
                          ? platform::PcmFormat::make(static_cast<double>(sampleRate), static_cast<int>(channels))
                          : std::nullopt;
  if (!format) throw SharedError::audioInvalidFormat("Failed to create AVAudioFormat");
  const int64_t frames = static_cast<int64_t>(data.size()) / frame;
  if (frames > std::numeric_limits<uint32_t>::max()) {
    throw SharedError::audioInvalidFormat("Failed to create AVAudioPCMBuffer");
  }
  platform::PcmBuffer buffer(*format, static_cast<uint32_t>(frames));
  buffer.setFrameLength(static_cast<uint32_t>(frames));
  const int count = static_cast<int>(channels);
  for (int c = 0; c < count; ++c) {
    int16_t* plane = buffer.int16ChannelData(c);
    for (int64_t f = 0; f < frames; ++f) {
      std::memcpy(&plane[f], data.data() + (f * count + c) * 2, 2);  // little-endian host
    }
  }
  AppLogger::audio().debug(fmt::format("Converted {} bytes to AVAudioPCMBuffer with {} frames", data.size(), frames));
  return buffer;
}

}  // namespace parlix
