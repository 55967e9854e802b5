// The lease's queue with its duration bound, the gate, going live and closing.
#include "Parlix/SpeechServices/ASRStreamLease.h"

#include <algorithm>

#include <fmt/format.h>

#include "Parlix/Shell/SilentTry.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Timeout.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void append(std::vector<AsrResult>& to, std::vector<AsrResult> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::shared_ptr<ASRStreamLease> ASRStreamLease::make(std::shared_ptr<ASRStreamTransporting> client,
                                                     int64_t maxPendingMilliseconds, WorkActivity asrWorkActivity,
                                                     asio::any_io_executor mainExecutor) {
  return std::shared_ptr<ASRStreamLease>(new ASRStreamLease(std::move(client), maxPendingMilliseconds,
                                                            std::move(asrWorkActivity), std::move(mainExecutor)));
}

ASRStreamLease::ASRStreamLease(std::shared_ptr<ASRStreamTransporting> client, int64_t maxPendingMilliseconds,
                               WorkActivity asrWorkActivity, asio::any_io_executor mainExecutor)
    : client_(std::move(client)),
      asrWorkActivity_(std::move(asrWorkActivity)),
      maxPendingMilliseconds_(maxPendingMilliseconds),
      executor_(std::move(mainExecutor)) {}

int64_t ASRStreamLease::durationCost(std::size_t bytes, int sampleRate, int channels) {
  const int64_t bytesPerSecond = static_cast<int64_t>(sampleRate) * channels * 2;
  const int64_t duration =
      bytesPerSecond <= 0 ? 0 : static_cast<int64_t>(static_cast<double>(bytes) / static_cast<double>(bytesPerSecond) * 1000.0);
  return std::max<int64_t>(duration, 1);
}

awaitable<std::vector<AsrResult>> ASRStreamLease::send(std::string streamId, Data pcm, bool last,
                                                       std::optional<int64_t> remainingMs, bool asrWorkActive) {
  if (asrWorkActivity_) co_await asrWorkActivity_(asrWorkActive);
  std::exception_ptr failure;
  try {
    co_return co_await client_->pushAudio(std::move(streamId), std::move(pcm), last, remainingMs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (asrWorkActivity_) co_await asrWorkActivity_(false);
  std::rethrow_exception(failure);
}

awaitable<void> ASRStreamLease::stopOrphan(std::string streamId) {
  // The orchestrator may hold a half-started or superseded stream under this id.
  co_await silentTryAsync("xpc.stopStream.leaseOrphan", &AppLogger::app(), client_->stopStream(std::move(streamId)));
}

awaitable<std::optional<ASRStreamLease::Opened>> ASRStreamLease::start(StartRequest request) {
  if (state_ != State::idle) co_return std::nullopt;
  state_ = State::opening;
  const int64_t generation = generation_;
  std::exception_ptr failure;
  try {
    co_await client_->startStream(request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (generation_ == generation && state_ == State::opening) state_ = State::idle;
    co_await stopOrphan(request.streamId);
    std::rethrow_exception(failure);
  }
  if (generation_ == generation && state_ == State::opening) {
    co_return co_await goLive(request.streamId, generation, std::nullopt);
  }
  co_await stopOrphan(request.streamId);
  co_return std::nullopt;
}

awaitable<std::optional<ASRStreamLease::Opened>> ASRStreamLease::restart(StartRequest request,
                                                                         std::optional<Data> firstChunk) {
  if (state_ == State::closed) co_return std::nullopt;
  const int64_t generation = ++generation_;
  gateOpen_ = false;
  state_ = State::opening;
  const std::optional<std::string> old = std::exchange(physicalStreamId_, std::nullopt);
  if (old && *old != request.streamId) {
    // Not awaited: the new stream does not wait for the old one to go.
    asio::co_spawn(executor_,
                   silentTryAsync("xpc.stopStream.leaseReplaced", &AppLogger::app(), client_->stopStream(*old)),
                   asio::detached);
  }
  std::exception_ptr failure;
  try {
    co_await client_->startStream(request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (generation_ == generation) state_ = State::idle;
    co_await stopOrphan(request.streamId);
    std::rethrow_exception(failure);
  }
  if (generation_ == generation && state_ == State::opening) {
    co_return co_await goLive(request.streamId, generation, std::move(firstChunk));
  }
  co_await stopOrphan(request.streamId);
  co_return std::nullopt;
}

awaitable<std::optional<ASRStreamLease::Opened>> ASRStreamLease::goLive(std::string streamId, int64_t generation,
                                                                        std::optional<Data> firstChunk) {
  physicalStreamId_ = streamId;
  state_ = State::live;
  std::vector<AsrResult> results;
  if (firstChunk && !firstChunk->empty()) {
    std::exception_ptr failure;
    try {
      std::vector<AsrResult> first = co_await send(streamId, std::move(*firstChunk), false, std::nullopt, true);
      append(results, std::move(first));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (generation_ == generation) {
        physicalStreamId_.reset();
        state_ = State::idle;
        gateOpen_ = false;
      }
      co_await stopOrphan(streamId);
      std::rethrow_exception(failure);
    }
    if (generation_ != generation || state_ != State::live) {
      co_await stopOrphan(streamId);
      co_return std::nullopt;
    }
  }
  Drained drained = co_await drainQueue(generation, std::nullopt);
  append(results, std::move(drained.results));
  if (generation_ == generation && state_ == State::live) {
    co_return Opened{streamId, generation, std::move(results), drained.firstFailure};
  }
  co_await stopOrphan(streamId);
  co_return std::nullopt;
}

awaitable<ASRStreamLease::Drained> ASRStreamLease::drainQueue(int64_t generation, std::optional<int64_t> remainingMs) {
  Drained drained;
  while (generation_ == generation && state_ != State::closed && physicalStreamId_) {
    if (queue_.empty()) {
      openGate();
      break;
    }
    Chunk chunk = std::move(queue_.front());
    queue_.pop_front();
    pendingMs_ = std::max<int64_t>(0, pendingMs_ - durationCost(chunk.data.size(), chunk.sampleRate, chunk.channels));
    const std::string streamId = *physicalStreamId_;
    try {
      std::vector<AsrResult> sent = co_await send(streamId, std::move(chunk.data), false, remainingMs, true);
      append(drained.results, std::move(sent));
    } catch (...) {
      if (!drained.firstFailure) drained.firstFailure = std::current_exception();
    }
  }
  co_return drained;
}

awaitable<ASRStreamLease::PushOutcome> ASRStreamLease::push(Data pcm, int sampleRate, int channels,
                                                            std::optional<int64_t> remainingMs, bool asrWorkActive) {
  PushOutcome outcome;
  outcome.generation = generation_;
  if (state_ == State::closed) co_return outcome;
  if (gateOpen_ && physicalStreamId_) {
    const std::string streamId = *physicalStreamId_;
    outcome.physicalStreamId = streamId;
    try {
      outcome.results = co_await send(streamId, std::move(pcm), false, remainingMs, asrWorkActive);
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    co_return outcome;
  }
  outcome.queued = true;
  outcome.overflow = enqueue(Chunk{std::move(pcm), sampleRate, channels});
  co_return outcome;
}

std::optional<ASRStreamLease::Overflow> ASRStreamLease::enqueue(Chunk chunk) {
  const int64_t cost = durationCost(chunk.data.size(), chunk.sampleRate, chunk.channels);
  Overflow dropped;
  // The oldest audio goes first; the new chunk always stays, even when it alone is over.
  while (!queue_.empty() && pendingMs_ + cost > maxPendingMilliseconds_) {
    const Chunk& oldest = queue_.front();
    const int64_t oldestCost = durationCost(oldest.data.size(), oldest.sampleRate, oldest.channels);
    pendingMs_ = std::max<int64_t>(0, pendingMs_ - oldestCost);
    dropped.droppedMs += oldestCost;
    dropped.droppedChunks += 1;
    queue_.pop_front();
  }
  queue_.push_back(std::move(chunk));
  pendingMs_ += cost;
  if (dropped.droppedChunks == 0) return std::nullopt;
  AppLogger::asr().warning(fmt::format("⚠️ ASRStreamLease overflow: droppedChunks={}, droppedMs={}, pendingMs={}, queue={}",
                                       dropped.droppedChunks, dropped.droppedMs, pendingMs_, queue_.size()));
  return dropped;
}

void ASRStreamLease::openGate() {
  gateOpen_ = true;
  releaseWaiters(true);
}

void ASRStreamLease::releaseWaiters(bool value) {
  auto waiters = std::exchange(gateWaiters_, {});
  auto timeouts = std::exchange(gateWaiterTimeouts_, {});
  for (auto& [id, timer] : timeouts) timer->cancel();
  for (auto& [id, waiter] : waiters) waiter->resume(value);
}

void ASRStreamLease::expireWaiter(uint64_t id) {
  if (auto timer = gateWaiterTimeouts_.find(id); timer != gateWaiterTimeouts_.end()) {
    timer->second->cancel();
    gateWaiterTimeouts_.erase(timer);
  }
  const auto waiter = gateWaiters_.find(id);
  if (waiter == gateWaiters_.end()) return;
  auto box = std::move(waiter->second);
  gateWaiters_.erase(waiter);
  box->resume(false);
}

awaitable<bool> ASRStreamLease::waitForGate(Milliseconds timeout) {
  if (gateOpen_) co_return true;
  const uint64_t id = ++nextWaiterId_;
  auto box = std::make_shared<OnceBox<bool>>();
  gateWaiters_.emplace(id, box);
  auto timer = std::make_unique<asio::steady_timer>(executor_, timeout);
  // Also after a cancelled wait: expiring then finds nothing to do.
  timer->async_wait([weak = weak_from_this(), id](const boost::system::error_code&) {
    if (auto self = weak.lock()) self->expireWaiter(id);
  });
  gateWaiterTimeouts_.emplace(id, std::move(timer));
  co_return co_await box->wait();
}

awaitable<ASRStreamLease::FlushOutcome> ASRStreamLease::flushWhenGateOpens(Milliseconds timeout) {
  const auto started = Clock::now();
  FlushOutcome outcome;
  if (state_ == State::closed) {
    outcome.pendingChunks = static_cast<int64_t>(queue_.size());
    co_return outcome;
  }
  if (!gateOpen_) {
    co_await waitForGate(timeout);
    if (!gateOpen_) {
      outcome.waitedMs = elapsedMs(started);
      outcome.pendingChunks = static_cast<int64_t>(queue_.size());
      co_return outcome;
    }
  }
  Drained drained = co_await drainQueue(generation_, std::nullopt);
  outcome.results = std::move(drained.results);
  outcome.flushed = queue_.empty();
  outcome.waitedMs = elapsedMs(started);
  outcome.pendingChunks = static_cast<int64_t>(queue_.size());
  co_return outcome;
}

awaitable<ASRStreamLease::CloseOutcome> ASRStreamLease::close(std::optional<Data> finalChunk,
                                                              std::optional<int64_t> remainingMs, Milliseconds timeout) {
  CloseOutcome outcome;
  if (state_ == State::closed) {
    outcome.flushed = true;
    co_return outcome;
  }
  const auto started = Clock::now();
  FlushOutcome flush = co_await flushWhenGateOpens(timeout);
  state_ = State::closed;
  ++generation_;
  gateOpen_ = false;
  const std::optional<std::string> streamId = physicalStreamId_;
  queue_.clear();
  pendingMs_ = 0;
  releaseWaiters(false);

  outcome.results = std::move(flush.results);
  outcome.flushed = flush.flushed;
  outcome.waitedMs = flush.waitedMs;
  if (!finalChunk || !streamId) {
    outcome.discardedChunks = flush.pendingChunks;
    co_return outcome;
  }
  if (!flush.flushed) {
    outcome.discardedChunks = flush.pendingChunks;
    co_return outcome;
  }
  const auto left = timeout - std::chrono::duration_cast<Milliseconds>(Clock::now() - started);
  if (left <= Milliseconds::zero()) co_return outcome;  // no time left: the final chunk is not sent
  if (asrWorkActivity_) co_await asrWorkActivity_(true);
  std::exception_ptr failure;
  try {
    const double seconds = std::chrono::duration<double>(left).count();
    std::vector<AsrResult> final =
        co_await withTimeout(seconds, client_->pushAudio(*streamId, std::move(*finalChunk), true, remainingMs));
    append(outcome.results, std::move(final));
    outcome.finalChunkSent = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (asrWorkActivity_) co_await asrWorkActivity_(false);
    outcome.failure = failure;
  }
  co_return outcome;
}

void ASRStreamLease::reset() {
  state_ = State::idle;
  physicalStreamId_.reset();
  ++generation_;
  gateOpen_ = false;
  queue_.clear();
  pendingMs_ = 0;
  releaseWaiters(false);
}

void ASRStreamLease::closeGate() {
  if (state_ == State::closed) return;
  gateOpen_ = false;
  releaseWaiters(false);
}

awaitable<void> ASRStreamLease::endASRWork() {
  if (asrWorkActivity_) co_await asrWorkActivity_(false);
}

}  // namespace parlix
