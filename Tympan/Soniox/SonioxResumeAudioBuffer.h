// The audio of a Soniox session that the service has not confirmed yet, kept for replay
// after a lost connection.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace parlix {

// A value in one session record of the engine; used on the engine's queue only. Byte
// positions count from the start of the session's audio. startByte, endByte and
// finalizedByte never decrease; finalizedByte <= endByte; startByte may pass
// finalizedByte when the byte cap drops audio that was never confirmed. Chunks are
// dropped whole, so a chunk that straddles a limit stays.
struct SonioxResumeAudioBuffer {
  std::deque<std::string> chunks;
  int64_t startByte = 0;
  int64_t endByte = 0;
  int64_t finalizedByte = 0;

  // An empty chunk is ignored; keeps at most maxBytes behind endByte (whole chunks).
  void append(std::string chunk, int64_t maxBytes);
  void dropChunks(int64_t through);
  // Only forward: the provider confirmed the audio up to `byte`.
  void advanceFinalizedByte(int64_t byte);
  // The buffered bytes from `from` (raised to startByte) to endByte, and where they start.
  std::pair<int64_t, std::string> bytes(int64_t from) const;
};

}  // namespace parlix
