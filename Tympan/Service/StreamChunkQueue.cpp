// Per-stream FIFO of recognition work.
#include "Tympan/Service/StreamChunkQueue.h"

#include "Shared/Foundation/AppLogger.h"

namespace parlix {

void StreamChunkQueue::enqueue(const std::string& streamId, Work work) {
  std::lock_guard lock(state_->mutex);
  const auto [it, fresh] = state_->pending.try_emplace(streamId);
  it->second.push_back(std::move(work));
  if (fresh) asio::co_spawn(executor_, drain(state_, streamId), logIfThrown("stream chunk queue"));
}

std::size_t StreamChunkQueue::busyStreams() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size();
}

awaitable<void> StreamChunkQueue::drain(std::shared_ptr<State> state, std::string streamId) {
  for (;;) {
    Work next;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->pending.find(streamId);
      if (it->second.empty()) {
        state->pending.erase(it);
        co_return;
      }
      next = std::move(it->second.front());
      it->second.pop_front();
    }
    co_await next();
  }
}

}  // namespace parlix
