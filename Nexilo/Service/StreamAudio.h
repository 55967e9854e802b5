// The audio a stream has sent to the speech service, kept so that a speech service that
// restarted under a live stream can be given the whole stream again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "Shared/Protocols/ProtocolTypes.h"

namespace parlix {

// One per stream record. Touched only by the work that holds the stream's turn (its
// chunks run one at a time), so it has no lock of its own.
class StreamAudio {
 public:
  // Audio beyond this is let go, oldest first; a replay then lacks it and says so.
  static constexpr std::int64_t kKeptSeconds = 300;

  // 16-bit mono PCM at `sampleRate` Hz (rates below 1 count as 16 kHz).
  explicit StreamAudio(std::int64_t sampleRate);

  // Keeps one forwarded chunk, as it was sent.
  void append(const Data& chunk);
  // The kept chunks, oldest first.
  const std::deque<Data>& chunks() const { return chunks_; }
  std::size_t keptBytes() const { return keptBytes_; }
  // Milliseconds of the stream's beginning no longer kept.
  std::int64_t droppedMs() const;

  // The speech service process that answered the stream's last chunk; a different one
  // means the service restarted and lost the stream.
  std::optional<pid_t> servedBy;
  // Set once a replay could not give the new process everything: every later result of
  // the stream says how much audio its text lacks.
  std::int64_t lostMs = 0;

 private:
  std::int64_t bytesPerSecond_;
  std::size_t capBytes_;
  std::deque<Data> chunks_;
  std::size_t keptBytes_ = 0;
  std::int64_t droppedBytes_ = 0;
};

}  // namespace parlix
