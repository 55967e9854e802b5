// Per-stream FIFO turns handed from one chunk to the next.
#include "Nexilo/Service/StreamLanes.h"

#include <algorithm>

namespace parlix {

struct StreamLanes::Turn::State {
  StreamLanes* lanes = nullptr;
  std::string streamId;
  std::shared_ptr<OnceBox<void>> ready;  // resumed when the turn comes
  ~State() {
    // Passing the turn on whether the chunk finished or was dropped keeps the lane moving.
    if (lanes) lanes->release(streamId, ready);
  }
};

awaitable<void> StreamLanes::Turn::wait() const { co_await state_->ready->wait(); }

bool StreamLanes::Turn::isReady() const { return state_->ready->isResumed(); }

StreamLanes::Turn StreamLanes::reserve(const std::string& streamId) {
  auto box = std::make_shared<OnceBox<void>>();
  {
    std::lock_guard lock(mutex_);
    Lane& lane = lanes_[streamId];
    if (lane.busy) {
      lane.waiting.push_back(box);
    } else {
      lane.busy = true;
      box->resume();
    }
  }
  Turn turn;
  turn.state_ = std::make_shared<Turn::State>();
  turn.state_->lanes = this;
  turn.state_->streamId = streamId;
  turn.state_->ready = std::move(box);
  return turn;
}

void StreamLanes::release(const std::string& streamId, const std::shared_ptr<OnceBox<void>>& turn) {
  std::lock_guard lock(mutex_);
  const auto it = lanes_.find(streamId);
  if (it == lanes_.end()) return;
  Lane& lane = it->second;
  // A turn given up while still waiting leaves the queue without touching the holder.
  if (const auto queued = std::find(lane.waiting.begin(), lane.waiting.end(), turn); queued != lane.waiting.end()) {
    lane.waiting.erase(queued);
    return;
  }
  if (lane.waiting.empty()) {
    lanes_.erase(it);
    return;
  }
  // Resumed under the lock so a concurrent give-up of the next turn sees it as holder.
  lane.waiting.front()->resume();
  lane.waiting.pop_front();
}

std::size_t StreamLanes::activeLanes() const {
  std::lock_guard lock(mutex_);
  return lanes_.size();
}

}  // namespace parlix
