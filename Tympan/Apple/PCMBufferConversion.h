// Checking PCM chunks and turning them into audio buffers for the on-device recognisers.
#pragma once

#include <cstdint>
#include <span>

#include "Platform/Speech/PcmBuffer.h"

namespace parlix {

// Both take little-endian 16-bit samples interleaved by channel and throw
// SharedError::audioInvalidFormat. Stateless; any thread.

// Before the speech service accepts a chunk: not empty, whole frames, 1…48000 Hz, one or
// two channels (checked in that order).
void validatePCMData(std::span<const uint8_t> data, int64_t sampleRate, int64_t channels);

// One plane per channel, frame length = the input's frame count. Checks emptiness and
// alignment only; a format no buffer can have fails as "Failed to create AVAudioFormat".
platform::PcmBuffer makePCMBuffer(std::span<const uint8_t> data, int64_t sampleRate, int64_t channels);

}  // namespace parlix
