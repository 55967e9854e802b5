// WavFile: the canonical 44-byte header.
#include "Platform/Audio/WavFile.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Platform/Audio/AudioError.h"

namespace parlix::platform {
namespace {

void put32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void put16(std::vector<uint8_t>& out, std::size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putTag(std::vector<uint8_t>& out, std::size_t at, const char* tag) { std::memcpy(out.data() + at, tag, 4); }

}  // namespace

std::vector<uint8_t> WavFile::make(std::span<const uint8_t> pcm, int channels, double sampleRate, int bitsPerSample) {
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  const double rate = std::trunc(sampleRate);
  const bool fits = channels > 0 && channels < 65536 && bitsPerSample > 0 && bitsPerSample < 65536 &&
                    std::isfinite(rate) && rate >= 0 && rate <= static_cast<double>(kMax32) &&
                    static_cast<uint64_t>(pcm.size()) + 36 <= kMax32;
  if (!fits) throw AudioError(AudioError::Code::invalidFormat, "The WAV header cannot hold this audio");
  const auto rateValue = static_cast<uint64_t>(rate);
  const uint64_t blockAlign = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bitsPerSample) / 8;
  const uint64_t byteRate = rateValue * blockAlign;
  if (byteRate > kMax32 || blockAlign > 65535) {
    throw AudioError(AudioError::Code::invalidFormat, "The WAV header cannot hold this audio");
  }

  std::vector<uint8_t> out(kHeaderBytes + pcm.size());
  putTag(out, 0, "RIFF");
  put32(out, 4, static_cast<uint32_t>(pcm.size() + 36));
  putTag(out, 8, "WAVE");
  putTag(out, 12, "fmt ");
  put32(out, 16, 16);
  put16(out, 20, 1);
  put16(out, 22, static_cast<uint16_t>(channels));
  put32(out, 24, static_cast<uint32_t>(rateValue));
  put32(out, 28, static_cast<uint32_t>(byteRate));
  put16(out, 32, static_cast<uint16_t>(blockAlign));
  put16(out, 34, static_cast<uint16_t>(bitsPerSample));
  putTag(out, 36, "data");
  put32(out, 40, static_cast<uint32_t>(pcm.size()));
  if (!pcm.empty()) std::memcpy(out.data() + kHeaderBytes, pcm.data(), pcm.size());
  return out;
}

}  // namespace parlix::platform
