// PCM conversion in one loop the compiler vectorises.
#include "Shared/Stream/PCM16FloatConverter.h"

namespace parlix {
namespace {

constexpr float kScale = 1.0f / 32768.0f;

void convertInto(const uint8_t* bytes, std::size_t sampleCount, float* out) {
  for (std::size_t i = 0; i < sampleCount; ++i) {
    const auto raw = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out[i] = static_cast<float>(static_cast<int16_t>(raw)) * kScale;
  }
}

}  // namespace

std::vector<float> PCM16FloatConverter::convert(std::span<const uint8_t> bytes) {
  const std::size_t count = bytes.size() / 2;
  std::vector<float> samples(count);
  convertInto(bytes.data(), count, samples.data());
  return samples;
}

PCM16FloatConverter::InPlaceResult PCM16FloatConverter::convertInPlace(std::span<const uint8_t> bytes) {
  const std::size_t count = bytes.size() / 2;
  if (count == 0) return {};
  const bool grew = count > currentSamples_.size();
  currentSamples_.resize(count);
  convertInto(bytes.data(), count, currentSamples_.data());
  return {count, grew};
}

}  // namespace parlix
