// The start-up state of one stream: its states and waiters, the audio that arrives while
// its engines start, and the stream's first configuration.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Tympan/Service/SessionControlPlaneConfig.h"

namespace parlix {

// One per stream id, held by the SessionLifecycleStore. Lives on its queue; public
// methods: any thread. created → starting → ready or failed; a forced begin leaves
// ready or failed for starting again. A wait for readiness that finds the lifecycle
// starting fails it after readyTimeout (5 s) if nothing else ends the start first.
class SessionLifecycle : public std::enable_shared_from_this<SessionLifecycle> {
 public:
  enum class State { created, starting, ready, failed };
  struct BufferedChunk {
    std::vector<uint8_t> data;
    int64_t sampleRate = 0;
  };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds maxBufferDuration{5};
  static constexpr std::size_t maxBufferBytes = 1048576;
  static constexpr std::chrono::seconds defaultReadyTimeout{5};

  static std::shared_ptr<SessionLifecycle> make(asio::any_io_executor executor,
                                                std::chrono::steady_clock::duration readyTimeout = defaultReadyTimeout,
                                                Clock clock = std::chrono::steady_clock::now);

  awaitable<State> state();
  // Into starting from created, or (with force) from ready or failed: empties the buffer
  // and wakes the waiters. False, changing nothing, otherwise.
  awaitable<bool> beginStarting(bool force);
  // starting → ready; hands back the buffered chunks in arrival order (empty otherwise).
  awaitable<std::vector<BufferedChunk>> markReady();
  // starting → failed; nothing otherwise.
  awaitable<void> markFailed();
  // Returns when ready or failed, when another transition wakes it, or after the time-out
  // (which fails a lifecycle still starting). Read state() afterwards for the outcome.
  awaitable<void> waitForReady();
  // Buffers a chunk while starting, keeping at most the newest 5 s and 1 MiB. False when
  // not starting, or when the chunk alone is over 1 MiB.
  awaitable<bool> bufferAudio(std::vector<uint8_t> data, int64_t sampleRate);
  // The first configuration installed stays in force; later ones are ignored with a
  // warning. Answers the one in force.
  awaitable<SessionControlPlaneConfig> installSessionConfig(SessionControlPlaneConfig config);
  awaitable<std::optional<SessionControlPlaneConfig>> sessionConfig();

 private:
  struct Entry {
    std::vector<uint8_t> data;
    int64_t sampleRate = 0;
    std::chrono::steady_clock::time_point receivedAt;
  };

  SessionLifecycle(asio::any_io_executor executor, std::chrono::steady_clock::duration readyTimeout, Clock clock);
  // Fails a lifecycle still starting once the timer runs out. On queue.
  static awaitable<void> failAfterTimeout(std::shared_ptr<SessionLifecycle> self,
                                          std::shared_ptr<asio::steady_timer> timer);
  void resumeAllWaiters();  // On queue.
  void clearBuffer();       // On queue.

  SerialQueue queue_;
  const std::chrono::steady_clock::duration readyTimeout_;
  const Clock clock_;
  State state_ = State::created;
  std::vector<std::shared_ptr<OnceBox<void>>> readyContinuations_;
  std::deque<Entry> audioBuffer_;
  std::size_t bufferedBytes_ = 0;
  std::optional<SessionControlPlaneConfig> sessionConfig_;
};

}  // namespace parlix
