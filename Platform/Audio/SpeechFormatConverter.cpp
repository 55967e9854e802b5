// SpeechFormatConverter: downmix by averaging, then libsoxr (high quality, no dither)
// when the rate changes, or a rounding conversion when it does not.
#include "Platform/Audio/SpeechFormatConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Platform/Audio/AudioError.h"

namespace parlix::platform {
namespace {

int16_t toSample(float value) {
  const float scaled = std::nearbyint(value * 32768.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

SpeechFormatConverter::SpeechFormatConverter(AudioFormat input) : input_(input) {
  if (!input.isValid() || input.channels > 32) {
    throw AudioError(AudioError::Code::invalidFormat, "Cannot convert audio of " + std::to_string(input.sampleRate) +
                                                          " Hz and " + std::to_string(input.channels) + " channels");
  }
  if (input.sampleRate == kSpeechFormat.sampleRate) return;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
  // Dither would make the same input give different output from run to run.
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  resampler_ = soxr_create(input.sampleRate, kSpeechFormat.sampleRate, 1, &error, &io, &quality, nullptr);
  if (error != nullptr || resampler_ == nullptr) {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    resampler_ = nullptr;
    throw AudioError(AudioError::Code::converterFailed,
                     std::string("The resampler could not be made: ") + (error != nullptr ? error : "unknown"));
  }
}

SpeechFormatConverter::~SpeechFormatConverter() {
  if (resampler_ != nullptr) soxr_delete(resampler_);
}

std::size_t SpeechFormatConverter::outputCapacity(std::size_t inputFrames) const {
  const double ratio = static_cast<double>(kSpeechFormat.sampleRate) / input_.sampleRate;
  return static_cast<std::size_t>(std::ceil(ratio * static_cast<double>(inputFrames))) + 32;
}

std::vector<uint8_t> SpeechFormatConverter::convert(std::span<const std::byte> input) {
  std::vector<uint8_t> out;
  convert(input, out);
  return out;
}

void SpeechFormatConverter::convert(std::span<const std::byte> input, std::vector<uint8_t>& out) {
  out.clear();
  const std::size_t frames = input.size() / input_.bytesPerFrame();
  if (frames == 0) return;
  if (passesThrough()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    out.assign(bytes, bytes + frames * 2);
    return;
  }
  downmix(input, mono_);
  convertMono(mono_, out);
}

void SpeechFormatConverter::convertMono(std::span<const float> mono, std::vector<uint8_t>& out) {
  out.clear();
  if (mono.empty()) return;
  if (resampler_ != nullptr) {
    resample(mono.data(), mono.size(), out);
    return;
  }
  out.resize(mono.size() * 2);
  auto* samples = reinterpret_cast<int16_t*>(out.data());
  for (std::size_t i = 0; i < mono.size(); ++i) samples[i] = toSample(mono[i]);
}

std::vector<uint8_t> SpeechFormatConverter::flush() {
  std::vector<uint8_t> out;
  if (resampler_ != nullptr) resample(nullptr, 0, out);
  return out;
}

void SpeechFormatConverter::downmix(std::span<const std::byte> input, std::vector<float>& mono) const {
  const std::size_t frames = input.size() / input_.bytesPerFrame();
  mono.resize(frames);
  const auto channels = static_cast<std::size_t>(input_.channels);
  const float scale = 1.0f / static_cast<float>(channels);
  if (input_.sampleType == SampleType::float32) {
    const auto* samples = reinterpret_cast<const float*>(input.data());
    if (channels == 1) {
      std::memcpy(mono.data(), samples, frames * sizeof(float));
      return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
      mono[f] = sum * scale;
    }
    return;
  }
  const auto* samples = reinterpret_cast<const int16_t*>(input.data());
  const float toFloat = scale / 32768.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
    mono[f] = sum * toFloat;
  }
}

void SpeechFormatConverter::resample(const float* mono, std::size_t frames, std::vector<uint8_t>& out) {
  output_.resize(std::max<std::size_t>(outputCapacity(frames), 1024));
  std::size_t consumed = 0;
  // A call without input is the end of the stream: loop until the resampler is empty.
  for (int round = 0; round < 64; ++round) {
    std::size_t used = 0;
    std::size_t made = 0;
    const float* in = mono != nullptr ? mono + consumed : nullptr;
    const soxr_error_t error = soxr_process(resampler_, in, mono != nullptr ? frames - consumed : 0, &used,
                                            output_.data(), output_.size(), &made);
    if (error != nullptr) {
      throw AudioError(AudioError::Code::converterFailed, std::string("The resampler failed: ") + error);
    }
    consumed += used;
    if (made > 0) {
      const std::size_t at = out.size();
      out.resize(at + made * 2);
      std::memcpy(out.data() + at, output_.data(), made * 2);
    }
    if (mono != nullptr ? consumed >= frames && made < output_.size() : made == 0) break;
  }
}

}  // namespace parlix::platform
