// The Soniox resume buffer.
#include "Tympan/Soniox/SonioxResumeAudioBuffer.h"

#include <algorithm>

namespace parlix {

void SonioxResumeAudioBuffer::append(std::string chunk, int64_t maxBytes) {
  if (chunk.empty()) return;
  endByte += static_cast<int64_t>(chunk.size());
  chunks.push_back(std::move(chunk));
  dropChunks(std::max(finalizedByte, endByte - maxBytes));
}

void SonioxResumeAudioBuffer::dropChunks(int64_t through) {
  while (!chunks.empty()) {
    const int64_t chunkEnd = startByte + static_cast<int64_t>(chunks.front().size());
    if (chunkEnd > through) break;
    startByte = chunkEnd;
    chunks.pop_front();
  }
}

void SonioxResumeAudioBuffer::advanceFinalizedByte(int64_t byte) {
  if (byte <= finalizedByte) return;
  finalizedByte = byte;
  dropChunks(byte);
}

std::pair<int64_t, std::string> SonioxResumeAudioBuffer::bytes(int64_t from) const {
  const int64_t start = std::max(from, startByte);
  std::string out;
  int64_t position = startByte;
  for (const auto& chunk : chunks) {
    const int64_t chunkEnd = position + static_cast<int64_t>(chunk.size());
    if (chunkEnd > start) {
      const auto skip = static_cast<std::size_t>(std::max<int64_t>(0, start - position));
      out.append(chunk, skip, std::string::npos);
    }
    position = chunkEnd;
  }
  return {start, std::move(out)};
}

}  // namespace parlix
