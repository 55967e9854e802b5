// Whether global hotkeys can work in this login session, and what to tell the user when
// they cannot.
#pragma once

#include <optional>
#include <string>

#include "Platform/Desktop/DisplayServer.h"

namespace parlix {

// Any thread. nullopt under X11; otherwise the reason, for the user (Wayland: the keys of
// other applications never reach an X client; no display at all).
std::optional<std::string> globalInputUnavailableReason(platform::DisplayServer server);

}  // namespace parlix
