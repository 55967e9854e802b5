// PeerBudget: connection slots and the shared allowance of receive buffers.
#include "Platform/IPC/PeerBudget.h"

namespace parlix::platform {

std::shared_ptr<void> PeerBudget::admit() {
  std::size_t now = connections_.load();
  do {
    if (now >= limits_.maxConnections) return nullptr;
  } while (!connections_.compare_exchange_weak(now, now + 1));
  // The token keeps the budget alive: a connection may outlive its listener.
  return std::shared_ptr<void>(this, [self = shared_from_this()](void*) { self->connections_.fetch_sub(1); });
}

bool PeerBudget::resize(std::size_t before, std::size_t after) {
  if (after <= before) {
    bufferedBytes_.fetch_sub(before - after);
    return true;
  }
  const std::size_t growth = after - before;
  std::size_t now = bufferedBytes_.load();
  do {
    if (now + growth > limits_.maxBufferedBytes) return false;
  } while (!bufferedBytes_.compare_exchange_weak(now, now + growth));
  return true;
}

}  // namespace parlix::platform
