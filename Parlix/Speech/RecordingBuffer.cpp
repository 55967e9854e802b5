// RecordingBuffer: spool first, memory once the spool fails.
#include "Parlix/Speech/RecordingBuffer.h"

#include <cstring>

#include "Platform/Audio/AudioError.h"

namespace parlix {

RecordingBuffer::RecordingBuffer(std::filesystem::path spoolDirectory) : spoolDirectory_(std::move(spoolDirectory)) {}

std::optional<std::string> RecordingBuffer::restart() {
  clear();
  try {
    spool_ = std::make_unique<platform::PcmSpoolFile>(spoolDirectory_);
  } catch (const platform::AudioError& error) {
    return error.what();
  }
  return std::nullopt;
}

std::optional<std::string> RecordingBuffer::append(std::span<const uint8_t> chunk) {
  std::optional<std::string> failure;
  if (spool_ && memory_.empty()) {
    try {
      spool_->append(chunk);
      return std::nullopt;
    } catch (const platform::AudioError& error) {
      failure = error.what();
    }
  }
  memory_.insert(memory_.end(), chunk.begin(), chunk.end());
  return failure;
}

int64_t RecordingBuffer::byteCount() const {
  return (spool_ ? spool_->byteCount() : 0) + static_cast<int64_t>(memory_.size());
}

RecordingBuffer::Contents RecordingBuffer::read() const {
  if (!spool_ || spool_->byteCount() == 0) return {platform::PcmBytes(memory_), std::nullopt};
  Contents contents;
  platform::PcmBytes spooled;
  try {
    spooled = spool_->readAll();
  } catch (const platform::AudioError& mapError) {
    try {
      spooled = spool_->readCopy();
    } catch (const platform::AudioError&) {
      // What is in memory is still the recording's later part: keep it rather than
      // answering with nothing.
      contents.readError = mapError.what();
    }
  }
  if (memory_.empty()) {
    contents.bytes = spooled;
    return contents;
  }
  std::vector<uint8_t> joined(spooled.size() + memory_.size());
  if (!spooled.empty()) std::memcpy(joined.data(), spooled.data(), spooled.size());
  std::memcpy(joined.data() + spooled.size(), memory_.data(), memory_.size());
  contents.bytes = platform::PcmBytes(std::move(joined));
  return contents;
}

void RecordingBuffer::clear() {
  spool_.reset();
  memory_.clear();
  memory_.shrink_to_fit();
}

}  // namespace parlix
