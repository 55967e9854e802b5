// What a service writes to its log when a listener turns a peer away.
#pragma once

#include "Platform/IPC/Listener.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

// Installs `listener`'s refusal handler: the first refusal and then one in fifty are
// logged as a warning with the peer and the reason (a flood of refused peers must not
// flood the log). Call before resume().
void logRefusedPeers(platform::Listener& listener, const AppLogger& logger);

}  // namespace parlix
