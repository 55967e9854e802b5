// Application snapshots from the window system.
#include "Parlix/Input/FocusedAppSnapshot.h"

namespace parlix {

std::optional<FocusedAppSnapshot> FocusedAppSnapshot::frontmost(platform::WindowSystem& windows) {
  auto window = windows.activeWindow();
  if (!window || !window->pid) return std::nullopt;
  return FocusedAppSnapshot{*window->pid, window->appId, window->appName};
}

FocusedAppSnapshot FocusedAppSnapshot::of(platform::WindowSystem& windows, int32_t pid) {
  auto window = windows.windowOfProcess(pid);
  if (!window) return {pid, std::nullopt, std::nullopt};
  return {pid, window->appId, window->appName};
}

}  // namespace parlix
