// The anonymous listener's endpoint, handed out to the app so Nexilo can reach the speech
// service without a name.
#pragma once

#include <optional>

#include "Shared/Protocols/ProtocolTypes.h"

namespace parlix {

// Process-wide. Written once by the entry point before any listener is resumed, read
// afterwards. Any thread.
struct TympanEndpointHolder {
  static void set(ListenerEndpoint endpoint);
  static std::optional<ListenerEndpoint> endpoint();
};

}  // namespace parlix
