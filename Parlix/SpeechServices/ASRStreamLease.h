// One logical speech stream over physical streams that may not exist yet, may be replaced,
// or may already be gone: audio waits in a queue bounded by its duration until a stream is
// live, then flows straight through once the queue has been sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Parlix/SpeechServices/OrchestratorConnecting.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// Owned by the session coordinator (one for its life) or by a recovery run (one per run).
// Main thread: every call, and every await; there are no locks. Each await (a stream
// start, a send, the activity callback, the gate) lets other calls of the lease run, so
// work resumed after one goes on only while the lease generation it started under is
// still current; superseded work only stops its own physical stream. Stopping an
// orphaned or replaced stream never fails the caller (logged only).
class ASRStreamLease : public std::enable_shared_from_this<ASRStreamLease> {
 public:
  using StartRequest = ASRStreamStartRequest;
  using Milliseconds = std::chrono::milliseconds;
  // Told whether speech work is active: the chunk's flag before every send, true before
  // the final push, false after any failed send and from endASRWork().
  using WorkActivity = std::function<awaitable<void>(bool active)>;

  enum class State { idle, opening, live, closed };

  struct Chunk {
    Data data;  // 16-bit PCM
    int sampleRate = 0;
    int channels = 0;
  };
  struct Opened {
    std::string physicalStreamId;
    int64_t generation = 0;
    std::vector<AsrResult> results;  // of the queued audio sent while going live
    std::exception_ptr failure;      // the first send failure of that flush; the stream is live all the same
  };
  struct Overflow {
    int64_t droppedMs = 0;
    int64_t droppedChunks = 0;
    bool operator==(const Overflow&) const = default;
  };
  struct PushOutcome {
    std::vector<AsrResult> results;
    bool queued = false;
    std::optional<Overflow> overflow;
    std::exception_ptr failure;  // of a direct send
    std::optional<std::string> physicalStreamId;  // where the chunk went; absent when queued or dropped
    int64_t generation = 0;                       // when the push was decided
  };
  struct FlushOutcome {
    std::vector<AsrResult> results;
    bool flushed = false;  // the gate was open and the queue is empty afterwards
    int64_t waitedMs = 0;
    int64_t pendingChunks = 0;
  };
  struct CloseOutcome {
    std::vector<AsrResult> results;  // flushed results, then the final chunk's
    bool flushed = false;
    int64_t waitedMs = 0;
    int64_t discardedChunks = 0;
    bool finalChunkSent = false;
    std::exception_ptr failure;  // of the final chunk's send
  };

  // A lease in state idle, generation 0. Timers run on `mainExecutor`.
  static std::shared_ptr<ASRStreamLease> make(std::shared_ptr<ASRStreamTransporting> client,
                                              int64_t maxPendingMilliseconds, WorkActivity asrWorkActivity,
                                              asio::any_io_executor mainExecutor);

  // Opens the first physical stream: nothing unless idle. Throws the start's error after
  // the lease is back to idle and the half-started stream was stopped.
  awaitable<std::optional<Opened>> start(StartRequest request);
  // Moves to a new physical stream (the old one is stopped in the background), sending
  // `firstChunk` before the queue. Nothing when closed. Throws the start's or the first
  // chunk's error.
  awaitable<std::optional<Opened>> restart(StartRequest request, std::optional<Data> firstChunk);
  // Never throws. remainingMs bounds the client's wait for the reply.
  awaitable<PushOutcome> push(Data pcm, int sampleRate, int channels, std::optional<int64_t> remainingMs,
                              bool asrWorkActive);
  // True when the gate is (or becomes) open within `timeout`; false on time-out and when
  // the waiters are released (closeGate, reset, close).
  awaitable<bool> waitForGate(Milliseconds timeout);
  awaitable<FlushOutcome> flushWhenGateOpens(Milliseconds timeout);
  // Flushes, closes (every later push is dropped) and sends the final chunk with `last`
  // when the flush completed in time. The physical stream is not stopped.
  awaitable<CloseOutcome> close(std::optional<Data> finalChunk, std::optional<int64_t> remainingMs,
                                Milliseconds timeout);
  // Back to idle with nothing queued; no stream is stopped.
  void reset();
  // Later pushes queue until a restart's drain opens the gate again.
  void closeGate();
  awaitable<void> endASRWork();

  State state() const { return state_; }
  int64_t generation() const { return generation_; }
  const std::optional<std::string>& physicalStreamId() const { return physicalStreamId_; }
  bool isGateOpen() const { return gateOpen_; }
  int64_t pendingMs() const { return pendingMs_; }
  std::size_t queuedChunks() const { return queue_.size(); }

  // What a chunk counts against the queue's bound: its duration in whole milliseconds,
  // at least 1 (a chunk of unknown format costs 1 ms).
  static int64_t durationCost(std::size_t bytes, int sampleRate, int channels);

 private:
  struct Drained {
    std::vector<AsrResult> results;
    std::exception_ptr firstFailure;
  };

  ASRStreamLease(std::shared_ptr<ASRStreamTransporting> client, int64_t maxPendingMilliseconds,
                 WorkActivity asrWorkActivity, asio::any_io_executor mainExecutor);

  awaitable<std::vector<AsrResult>> send(std::string streamId, Data pcm, bool last, std::optional<int64_t> remainingMs,
                                         bool asrWorkActive);
  awaitable<void> stopOrphan(std::string streamId);
  awaitable<std::optional<Opened>> goLive(std::string streamId, int64_t generation, std::optional<Data> firstChunk);
  awaitable<Drained> drainQueue(int64_t generation, std::optional<int64_t> remainingMs);
  std::optional<Overflow> enqueue(Chunk chunk);
  void openGate();
  void releaseWaiters(bool value);
  void expireWaiter(uint64_t id);

  const std::shared_ptr<ASRStreamTransporting> client_;
  const WorkActivity asrWorkActivity_;
  const int64_t maxPendingMilliseconds_;
  const asio::any_io_executor executor_;
  State state_ = State::idle;
  std::optional<std::string> physicalStreamId_;
  int64_t generation_ = 0;
  std::deque<Chunk> queue_;
  int64_t pendingMs_ = 0;
  bool gateOpen_ = false;
  uint64_t nextWaiterId_ = 0;
  std::map<uint64_t, std::shared_ptr<OnceBox<bool>>> gateWaiters_;
  std::map<uint64_t, std::unique_ptr<asio::steady_timer>> gateWaiterTimeouts_;
};

}  // namespace parlix
