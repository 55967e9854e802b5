// Sampled log lines for peers a listener refused.
#include "Shared/Protocols/RefusedPeerLog.h"

#include <atomic>
#include <memory>

#include <fmt/format.h>

namespace parlix {

void logRefusedPeers(platform::Listener& listener, const AppLogger& logger) {
  auto refused = std::make_shared<std::atomic<std::int64_t>>(0);
  const std::string key = "ipc.refused." + listener.serviceName();
  listener.setRefusalHandler([&logger, refused, key](const platform::PeerInfo& peer, const std::string& reason) {
    const auto count = refused->fetch_add(1) + 1;
    if (!AppLogger::sample(key, 50)) return;
    const std::string who = peer.pid > 0 ? peer.describe() : std::string("a peer");
    logger.warning(fmt::format("[XPC] refused {} (refusal {}): {}", who, count, reason));
  });
}

}  // namespace parlix
