// What the peers of one listener may hold at once: live connections, and memory for
// messages they have begun to send but not finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace parlix::platform {

struct PeerLimits {
  std::size_t maxConnections = 64;
  // Receive buffers over all connections, beyond what a connection keeps for small messages.
  std::size_t maxBufferedBytes = std::size_t{256} << 20;
};

// Shared by a listener and the connections it accepted; create with make_shared. Any thread.
class PeerBudget : public std::enable_shared_from_this<PeerBudget> {
 public:
  explicit PeerBudget(PeerLimits limits) : limits_(limits) {}

  // One connection slot, given back when the returned token goes away; null at the cap.
  [[nodiscard]] std::shared_ptr<void> admit();

  // Moves one connection's share of receive buffers from `before` to `after` bytes.
  // Growth that would pass the cap changes nothing and answers false.
  [[nodiscard]] bool resize(std::size_t before, std::size_t after);

  std::size_t connections() const { return connections_.load(); }
  std::size_t bufferedBytes() const { return bufferedBytes_.load(); }
  const PeerLimits& limits() const { return limits_; }

 private:
  const PeerLimits limits_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> bufferedBytes_{0};
};

}  // namespace parlix::platform
