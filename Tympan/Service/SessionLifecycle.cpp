// The per-stream start-up state, its waiters and its start-up audio buffer.
#include "Tympan/Service/SessionLifecycle.h"

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"

namespace parlix {

SessionLifecycle::SessionLifecycle(asio::any_io_executor executor, std::chrono::steady_clock::duration readyTimeout,
                                   Clock clock)
    : queue_(std::move(executor), "com.tovan.parlix.asr.session-lifecycle"),
      readyTimeout_(readyTimeout),
      clock_(std::move(clock)) {}

std::shared_ptr<SessionLifecycle> SessionLifecycle::make(asio::any_io_executor executor,
                                                         std::chrono::steady_clock::duration readyTimeout, Clock clock) {
  return std::shared_ptr<SessionLifecycle>(new SessionLifecycle(std::move(executor), readyTimeout, std::move(clock)));
}

void SessionLifecycle::resumeAllWaiters() {
  auto waiters = std::move(readyContinuations_);
  readyContinuations_.clear();
  for (auto& waiter : waiters) waiter->resume();
}

void SessionLifecycle::clearBuffer() {
  audioBuffer_.clear();
  bufferedBytes_ = 0;
}

awaitable<SessionLifecycle::State> SessionLifecycle::state() {
  auto body = [](std::shared_ptr<SessionLifecycle> self) -> awaitable<State> { co_return self->state_; };
  co_return co_await onQueue(queue_, body(shared_from_this()));
}

awaitable<bool> SessionLifecycle::beginStarting(bool force) {
  auto body = [](std::shared_ptr<SessionLifecycle> self, bool force) -> awaitable<bool> {
    const bool allowed = self->state_ == State::created ||
                         (force && (self->state_ == State::ready || self->state_ == State::failed));
    if (!allowed) co_return false;
    self->clearBuffer();
    self->resumeAllWaiters();
    self->state_ = State::starting;
    co_return true;
  };
  co_return co_await onQueue(queue_, body(shared_from_this(), force));
}

awaitable<std::vector<SessionLifecycle::BufferedChunk>> SessionLifecycle::markReady() {
  auto body = [](std::shared_ptr<SessionLifecycle> self) -> awaitable<std::vector<BufferedChunk>> {
    std::vector<BufferedChunk> chunks;
    if (self->state_ != State::starting) co_return chunks;
    self->state_ = State::ready;
    for (auto& entry : self->audioBuffer_) chunks.push_back({std::move(entry.data), entry.sampleRate});
    self->clearBuffer();
    self->resumeAllWaiters();
    co_return chunks;
  };
  co_return co_await onQueue(queue_, body(shared_from_this()));
}

awaitable<void> SessionLifecycle::markFailed() {
  auto body = [](std::shared_ptr<SessionLifecycle> self) -> awaitable<void> {
    if (self->state_ != State::starting) co_return;
    self->state_ = State::failed;
    self->resumeAllWaiters();
  };
  co_await onQueue(queue_, body(shared_from_this()));
}

awaitable<void> SessionLifecycle::failAfterTimeout(std::shared_ptr<SessionLifecycle> self,
                                                   std::shared_ptr<asio::steady_timer> timer) {
  try {
    co_await timer->async_wait(use_awaitable);
  } catch (...) {
    co_return;  // the wait ended first
  }
  if (self->state_ != State::starting) co_return;
  self->state_ = State::failed;
  self->resumeAllWaiters();
  AppLogger::asr().error("⏰ [LIFECYCLE] waitForReady 超时(5s)，强制标记 failed");
}

awaitable<void> SessionLifecycle::waitForReady() {
  auto body = [](std::shared_ptr<SessionLifecycle> self) -> awaitable<void> {
    if (self->state_ == State::ready || self->state_ == State::failed) co_return;
    auto timer = std::make_shared<asio::steady_timer>(self->queue_.executor(), self->readyTimeout_);
    asio::co_spawn(self->queue_.executor(), failAfterTimeout(self, timer), logIfThrown("lifecycle ready time-out"));
    auto waiter = std::make_shared<OnceBox<void>>();
    self->readyContinuations_.push_back(waiter);
    co_await waiter->wait();
    timer->cancel();
  };
  co_await onQueue(queue_, body(shared_from_this()));
}

awaitable<bool> SessionLifecycle::bufferAudio(std::vector<uint8_t> data, int64_t sampleRate) {
  auto body = [](std::shared_ptr<SessionLifecycle> self, std::vector<uint8_t> data, int64_t sampleRate) -> awaitable<bool> {
    if (self->state_ != State::starting) co_return false;
    const auto now = self->clock_();
    std::deque<Entry> kept;
    for (auto& entry : self->audioBuffer_) {
      if (now - entry.receivedAt > maxBufferDuration) {
        self->bufferedBytes_ -= entry.data.size();
      } else {
        kept.push_back(std::move(entry));
      }
    }
    self->audioBuffer_ = std::move(kept);
    while (self->bufferedBytes_ + data.size() > maxBufferBytes && !self->audioBuffer_.empty()) {
      self->bufferedBytes_ -= self->audioBuffer_.front().data.size();
      self->audioBuffer_.pop_front();
    }
    if (self->bufferedBytes_ + data.size() > maxBufferBytes) {
      AppLogger::asr().warning(fmt::format("Audio buffer full ({} bytes), dropping chunk", maxBufferBytes));
      co_return false;
    }
    self->bufferedBytes_ += data.size();
    self->audioBuffer_.push_back({std::move(data), sampleRate, now});
    co_return true;
  };
  co_return co_await onQueue(queue_, body(shared_from_this(), std::move(data), sampleRate));
}

awaitable<SessionControlPlaneConfig> SessionLifecycle::installSessionConfig(SessionControlPlaneConfig config) {
  auto body = [](std::shared_ptr<SessionLifecycle> self,
                 SessionControlPlaneConfig config) -> awaitable<SessionControlPlaneConfig> {
    if (!self->sessionConfig_) {
      self->sessionConfig_ = std::move(config);
    } else {
      AppLogger::asr().warning("[SESSION] session config already installed; keeping first session truth");
    }
    co_return *self->sessionConfig_;
  };
  co_return co_await onQueue(queue_, body(shared_from_this(), std::move(config)));
}

awaitable<std::optional<SessionControlPlaneConfig>> SessionLifecycle::sessionConfig() {
  auto body = [](std::shared_ptr<SessionLifecycle> self) -> awaitable<std::optional<SessionControlPlaneConfig>> {
    co_return self->sessionConfig_;
  };
  co_return co_await onQueue(queue_, body(shared_from_this()));
}

}  // namespace parlix
