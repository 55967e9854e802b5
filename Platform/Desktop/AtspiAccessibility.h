// Accessibility through the desktop's AT-SPI bus (libatspi), on a thread of its own.
#pragma once

#include <memory>

#include "Platform/Desktop/Accessibility.h"

namespace parlix::platform {

// Starts the accessibility thread and connects to the bus on it. The thread runs a GLib
// main loop of its own: libatspi delivers its focus events there, and posted work runs
// between them, so nothing of libatspi ever runs on the caller's threads (in the app,
// Qt's loop would otherwise dispatch it on the GUI thread).
//
// Focus is tracked from the bus's focus events; when the last focused element no longer
// has the focus, the active window of the applications is searched for it. Requests
// are bounded by the request time-out (100 ms until set otherwise). Objects are read
// without libatspi's property cache, so states and children are always fresh.
//
// Create one per process; the thread ends with the object. Elements outliving it are
// released without touching the bus.
std::unique_ptr<Accessibility> makeAtspiAccessibility();

}  // namespace parlix::platform
