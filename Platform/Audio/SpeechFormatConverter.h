// Streaming conversion of captured audio to the speech format: channels averaged to mono,
// then resampled to 16 kHz and written as signed 16-bit samples (libsoxr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

struct soxr;

namespace parlix::platform {

// One stream's converter, reused for every buffer of it; its resampler keeps the filter's
// history across calls, so buffers must come in order. Not thread-safe: one caller at a time.
class SpeechFormatConverter {
 public:
  // Throws AudioError (invalidFormat, converterFailed) when no conversion can be made.
  explicit SpeechFormatConverter(AudioFormat input);
  ~SpeechFormatConverter();
  SpeechFormatConverter(const SpeechFormatConverter&) = delete;
  SpeechFormatConverter& operator=(const SpeechFormatConverter&) = delete;

  const AudioFormat& inputFormat() const { return input_; }
  // True when the input is already in the speech format: convert() copies it unchanged.
  bool passesThrough() const { return input_ == kSpeechFormat; }
  // True when the rate changes (a resampler holds audio back until flush()).
  bool resamples() const { return resampler_ != nullptr; }

  // Whole input frames of `input`, in the input format; a trailing partial frame is
  // ignored. Returns speech-format bytes, possibly none while the resampler fills.
  // Throws AudioError(converterFailed) when the resampler fails.
  std::vector<uint8_t> convert(std::span<const std::byte> input);
  // The same into `output` (its old contents replaced, its capacity reused).
  void convert(std::span<const std::byte> input, std::vector<uint8_t>& output);
  // The two halves of convert(), for callers that take the channels apart on one thread
  // and resample on another: whole input frames averaged to one channel (full scale ±1),
  // then those mono samples in the speech format.
  void downmix(std::span<const std::byte> input, std::vector<float>& mono) const;
  void convertMono(std::span<const float> mono, std::vector<uint8_t>& output);
  // The audio the resampler still holds, at the end of the stream; empty without one.
  std::vector<uint8_t> flush();

  // Frames of speech-format output a buffer of `inputFrames` yields at most (plus slack).
  std::size_t outputCapacity(std::size_t inputFrames) const;

 private:
  void resample(const float* mono, std::size_t frames, std::vector<uint8_t>& out);

  AudioFormat input_;
  soxr* resampler_ = nullptr;
  std::vector<float> mono_;      // reused between calls
  std::vector<int16_t> output_;  // reused between calls
};

}  // namespace parlix::platform
