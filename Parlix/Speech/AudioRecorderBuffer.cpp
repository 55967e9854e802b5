// AudioRecorder: the recording buffer and its exports as WAV and M4A.
#include <fmt/format.h>

#include <cmath>

#include "Parlix/Speech/AudioRecorder.h"
#include "Parlix/Speech/RecorderError.h"
#include "Platform/Audio/AudioFileDecoder.h"
#include "Platform/Audio/M4AEncoder.h"
#include "Platform/Audio/WavFile.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Offload.h"

namespace parlix {

void AudioRecorder::setBufferingEnabled(bool enabled) {
  if (!enabled) {
    bufferingEnabled_ = false;
    return;
  }
  if (auto failure = buffer_.restart()) {
    AppLogger::audio().warning("Recording spool unavailable, buffering in memory: " + *failure);
  }
  bufferingEnabled_ = true;
  recordingStartTime_ = std::chrono::steady_clock::now();
  lastBufferReadError_.reset();
  AppLogger::audio().info("Audio buffering enabled");
}

void AudioRecorder::appendToRecordingBuffer(std::span<const uint8_t> chunk) {
  if (auto failure = buffer_.append(chunk)) {
    AppLogger::audio().error("Recording spool write failed, buffering the rest in memory: " + *failure);
  }
}

platform::PcmBytes AudioRecorder::bufferedAudio() {
  auto contents = buffer_.read();
  lastBufferReadError_ = contents.readError;
  if (contents.readError) AppLogger::audio().error("Failed to read recording spool: " + *contents.readError);
  return std::move(contents.bytes);
}

void AudioRecorder::clearBuffer() {
  buffer_.clear();
  lastBufferReadError_.reset();
}

std::optional<std::vector<uint8_t>> AudioRecorder::exportWAV() {
  const platform::PcmBytes pcm = bufferedAudio();
  if (pcm.empty()) {
    AppLogger::audio().warning("Cannot export WAV: audio buffer is empty");
    return std::nullopt;
  }
  return wavData(pcm.span(), 1, 16000);
}

awaitable<std::optional<std::vector<uint8_t>>> AudioRecorder::exportM4A() {
  platform::PcmBytes pcm = bufferedAudio();
  if (pcm.empty()) {
    AppLogger::audio().warning("Cannot export M4A: audio buffer is empty");
    co_return std::nullopt;
  }
  auto work = [pcm]() -> std::optional<std::vector<uint8_t>> {
    try {
      return encodeM4A(pcm.span(), 1, 16000);
    } catch (const std::exception& error) {
      AppLogger::audio().error("Failed to export M4A", error);
      return std::nullopt;
    }
  };
  // Encoding takes a while for long recordings: off the main thread, on a copy-free view
  // that the task keeps alive.
  co_return co_await offload(services_->workers(), std::move(work));
}

std::vector<uint8_t> AudioRecorder::wavData(std::span<const uint8_t> pcm, int channels, double sampleRate) {
  return platform::WavFile::make(pcm, channels, sampleRate, 16);
}

std::optional<std::vector<uint8_t>> AudioRecorder::transcodeToWAV(std::span<const uint8_t> stored) {
  platform::AudioFileDecoder::Options options;
  options.sampleRate = 16000;
  options.acceptEmpty = true;
  try {
    const auto decoded = platform::AudioFileDecoder::decodeBytes(stored, options);
    const std::span pcm(reinterpret_cast<const uint8_t*>(decoded.samples.data()), decoded.samples.size() * 2);
    return wavData(pcm, 1, 16000);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int64_t AudioRecorder::m4aChunkFrames(int64_t frames, double sampleRate) {
  return std::min<int64_t>(frames, static_cast<int64_t>(sampleRate * 10));
}

std::vector<uint8_t> AudioRecorder::encodeM4A(std::span<const uint8_t> pcm, int channels, double sampleRate) {
  if (pcm.empty()) throw RecorderError::audioExportFailed("PCM buffer is empty");
  if (channels < 1 || !(sampleRate >= 1)) throw RecorderError::audioExportFailed("Failed to create source PCM format");
  const auto bytesPerFrame = static_cast<int64_t>(channels) * 2;
  const int64_t frames = static_cast<int64_t>(pcm.size()) / bytesPerFrame;
  if (m4aChunkFrames(frames, sampleRate) <= 0) throw RecorderError::audioExportFailed("Failed to allocate PCM buffer");
  std::vector<int16_t> samples(static_cast<std::size_t>(frames * channels));
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  return platform::M4AEncoder::encode(samples, channels, static_cast<int>(sampleRate));
}

}  // namespace parlix
