// Which display server the login session runs: global keys of other applications can
// be seen only under X11; under Wayland an X client (through Xwayland) sees nothing of
// the native Wayland applications the user types into.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace parlix::platform {

enum class DisplayServer { x11, wayland, none };

// Any thread; reads the environment of this process.
class DisplayServerInfo {
 public:
  using Environment = std::function<std::optional<std::string>(const char* name)>;
  // Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland" (an Xwayland
  // DISPLAY does not change that); else X11 when DISPLAY is set; else none.
  static DisplayServer current();
  static DisplayServer detect(const Environment& environment);
};

}  // namespace parlix::platform
