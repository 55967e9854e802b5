// The application in front, or any application by its process: id, application id and
// name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Desktop/WindowSystem.h"

namespace parlix {

struct FocusedAppSnapshot {
  int32_t pid = 0;
  std::optional<std::string> bundleId;  // the application id
  std::optional<std::string> name;

  // The active window's application; nullopt when no window is active. Any thread.
  static std::optional<FocusedAppSnapshot> frontmost(platform::WindowSystem& windows);
  // The application of a process (id and name absent when it has no window).
  static FocusedAppSnapshot of(platform::WindowSystem& windows, int32_t pid);
  bool operator==(const FocusedAppSnapshot&) const = default;
};

}  // namespace parlix
