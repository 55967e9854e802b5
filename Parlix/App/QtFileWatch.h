// Watching a descriptor on the Qt event loop, for the readers that run on the main thread
// (the X11 input connection).
#pragma once

#include <functional>
#include <memory>

namespace parlix {

// GUI thread. `onReadable` runs on the GUI thread each time `fd` can be read, until the
// returned token is dropped; the descriptor stays open.
std::shared_ptr<void> watchReadableOnQtLoop(int fd, std::function<void()> onReadable);

}  // namespace parlix
