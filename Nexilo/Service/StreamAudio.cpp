// StreamAudio: the bounded record of a stream's forwarded chunks.
#include "Nexilo/Service/StreamAudio.h"

namespace parlix {

StreamAudio::StreamAudio(std::int64_t sampleRate)
    : bytesPerSecond_((sampleRate > 0 ? sampleRate : 16000) * 2),
      capBytes_(static_cast<std::size_t>(bytesPerSecond_ * kKeptSeconds)) {}

void StreamAudio::append(const Data& chunk) {
  if (chunk.empty()) return;
  chunks_.push_back(chunk);
  keptBytes_ += chunk.size();
  while (keptBytes_ > capBytes_ && chunks_.size() > 1) {
    keptBytes_ -= chunks_.front().size();
    droppedBytes_ += static_cast<std::int64_t>(chunks_.front().size());
    chunks_.pop_front();
  }
}

std::int64_t StreamAudio::droppedMs() const { return droppedBytes_ * 1000 / bytesPerSecond_; }

}  // namespace parlix
