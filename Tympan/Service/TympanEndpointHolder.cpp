// The process-wide endpoint of the speech service's anonymous listener.
#include "Tympan/Service/TympanEndpointHolder.h"

#include <mutex>

namespace parlix {

namespace {
std::mutex gMutex;
std::optional<ListenerEndpoint> gEndpoint;
}  // namespace

void TympanEndpointHolder::set(ListenerEndpoint endpoint) {
  std::lock_guard lock(gMutex);
  gEndpoint = std::move(endpoint);
}

std::optional<ListenerEndpoint> TympanEndpointHolder::endpoint() {
  std::lock_guard lock(gMutex);
  return gEndpoint;
}

}  // namespace parlix
