// The X11 CLIPBOARD selection, owned and read through a connection and thread of our own.
#pragma once

#include <memory>

#include "Platform/Desktop/Clipboard.h"

namespace parlix::platform {

// Starts the clipboard thread: it answers other applications' requests for our content
// (large content in INCR steps), counts owner changes through XFixes, and runs the
// calls of the interface. nullptr when there is no X server or no XFixes.
std::unique_ptr<Clipboard> makeX11Clipboard();

}  // namespace parlix::platform
